import type { ButtonHTMLAttributes, ReactNode } from 'react';
import clsx from 'clsx';
import { SpinnerIcon } from './icons';

export type ButtonVariant = 'primary' | 'secondary' | 'ghost' | 'danger';
export type ButtonSize = 'sm' | 'md' | 'lg';

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: ButtonSize;
  loading?: boolean;
  shortcutHint?: string;
  children?: ReactNode;
}

/** The tooltip: the title (or plain-text label) with the shortcut in parentheses. */
export function buttonTooltip(
  title: string | undefined,
  shortcutHint: string | undefined,
  children: ReactNode,
): string | undefined {
  if (!shortcutHint) return title;
  const label =
    title ??
    (typeof children === 'string' || typeof children === 'number' ? String(children) : undefined);
  return label ? `${label} (${shortcutHint})` : `(${shortcutHint})`;
}

export function Button({
  variant = 'primary',
  size = 'md',
  loading = false,
  shortcutHint,
  title,
  disabled,
  type = 'button',
  className,
  children,
  ...rest
}: ButtonProps) {
  return (
    <button
      {...rest}
      type={type}
      title={buttonTooltip(title, shortcutHint, children)}
      disabled={disabled || loading}
      aria-busy={loading || undefined}
      className={clsx('btn', `btn-${variant}`, `btn-${size}`, loading && 'btn-loading', className)}
    >
      {loading && <SpinnerIcon className="btn-spinner" />}
      {children}
    </button>
  );
}
