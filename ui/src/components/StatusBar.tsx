import type { ReactNode } from 'react';

export type StatusType = 'info' | 'success' | 'warning' | 'error';

export interface StatusBarProps {
  message: ReactNode;
  type?: StatusType;
  /** A percentage; values outside 0-100 are held at the ends. */
  progress?: number;
  children?: ReactNode;
}

const DOT_COLOUR: Record<Exclude<StatusType, 'info'>, string> = {
  success: 'var(--color-success)',
  warning: 'var(--color-warning)',
  error: 'var(--color-danger)',
};

export function StatusBar({ message, type = 'info', progress, children }: StatusBarProps) {
  const filled =
    progress === undefined || Number.isNaN(progress) ? 0 : Math.min(100, Math.max(0, progress));
  return (
    <div
      className="status-bar"
      role="status"
      style={{
        position: 'fixed',
        left: 0,
        right: 0,
        bottom: 0,
        zIndex: 50,
        height: 28,
        display: 'flex',
        alignItems: 'center',
        gap: '0.5rem',
        padding: '0 var(--space-page)',
        background: 'var(--color-bg-elevated)',
        borderTop: '1px solid var(--color-border-primary)',
        color: 'var(--color-text-secondary)',
        fontSize: '0.75rem',
        whiteSpace: 'nowrap',
        overflow: 'hidden',
      }}
    >
      {type !== 'info' && (
        <span
          aria-hidden="true"
          data-status-dot={type}
          style={{
            width: 6,
            height: 6,
            flex: 'none',
            borderRadius: 'var(--radius-full)',
            background: DOT_COLOUR[type],
          }}
        />
      )}
      <span style={{ overflow: 'hidden', textOverflow: 'ellipsis' }}>{message}</span>
      {progress !== undefined && (
        <span
          role="progressbar"
          aria-valuemin={0}
          aria-valuemax={100}
          aria-valuenow={Math.round(filled)}
          style={{
            width: 80,
            height: 4,
            flex: 'none',
            borderRadius: 'var(--radius-full)',
            background: 'var(--color-bg-tertiary)',
            overflow: 'hidden',
          }}
        >
          <span
            style={{
              display: 'block',
              width: `${filled}%`,
              height: '100%',
              background: 'var(--color-primary)',
            }}
          />
        </span>
      )}
      {children !== undefined && (
        <span style={{ marginLeft: 'auto', display: 'flex', alignItems: 'center', gap: '0.5rem' }}>
          {children}
        </span>
      )}
    </div>
  );
}
