import { Button } from '../components/Button';

export interface HistoryStatusProps {
  error: string | null;
  loading: boolean;
  onRetry: () => void;
}

/** Says that history is loading, or why it could not be loaded, with a way to try again. */
export function HistoryStatus({ error, loading, onRetry }: HistoryStatusProps) {
  if (error === null && !loading) return null;
  return (
    <div
      role={error !== null ? 'alert' : 'status'}
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: '0.75rem',
        margin: '0 0 1rem',
        padding: '0.625rem 0.875rem',
        borderRadius: 'var(--radius-md)',
        border: '1px solid var(--color-border-primary)',
        background: error !== null ? 'var(--color-diff-removed-bg)' : 'var(--color-bg-secondary)',
        color: 'var(--color-text-primary)',
        fontSize: '0.8125rem',
        overflowWrap: 'anywhere',
      }}
    >
      <span style={{ flex: 1 }}>
        {error !== null
          ? `${error} Previously loaded history may be out of date.`
          : 'Loading history…'}
      </span>
      {error !== null && (
        <Button variant="secondary" size="sm" loading={loading} onClick={onRetry}>
          Retry history
        </Button>
      )}
    </div>
  );
}
