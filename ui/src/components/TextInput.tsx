import { useId, useState, type InputHTMLAttributes } from 'react';

export interface TextInputProps extends InputHTMLAttributes<HTMLInputElement> {
  label?: string;
  error?: string;
}

export function TextInput({ label, error, id, onFocus, onBlur, style, ...rest }: TextInputProps) {
  const generatedId = useId();
  const inputId = id ?? generatedId;
  const errorId = `${inputId}-error`;
  const [focused, setFocused] = useState(false);
  const hasError = Boolean(error);
  const borderColor = hasError
    ? 'var(--color-danger)'
    : focused
      ? 'var(--color-border-focus)'
      : 'var(--color-border-primary)';

  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: '0.375rem' }}>
      {label && (
        <label
          htmlFor={inputId}
          style={{ fontSize: '0.8125rem', fontWeight: 500, color: 'var(--color-text-secondary)' }}
        >
          {label}
        </label>
      )}
      <input
        type="text"
        {...rest}
        id={inputId}
        aria-invalid={hasError || undefined}
        aria-describedby={hasError ? errorId : rest['aria-describedby']}
        onFocus={(event) => {
          setFocused(true);
          onFocus?.(event);
        }}
        onBlur={(event) => {
          setFocused(false);
          onBlur?.(event);
        }}
        style={{
          width: '100%',
          padding: '0.5rem 0.75rem',
          border: `1px solid ${borderColor}`,
          borderRadius: 'var(--radius-md)',
          background: 'var(--color-bg-elevated)',
          color: 'var(--color-text-primary)',
          font: 'inherit',
          fontSize: '0.875rem',
          outline: 'none',
          boxShadow: focused
            ? `0 0 0 2px ${hasError ? 'var(--color-diff-removed-bg)' : 'var(--color-primary-light)'}`
            : 'none',
          ...style,
        }}
      />
      {hasError && (
        <p
          id={errorId}
          role="alert"
          style={{ margin: 0, fontSize: '0.75rem', color: 'var(--color-danger)' }}
        >
          {error}
        </p>
      )}
    </div>
  );
}
