// The history's filters: leave out archived snapshots, and keep only those
// taken between two dates in local time.
import type { CSSProperties } from 'react';
import { Button } from '../components/Button';
import { useSnapshotData } from './SnapshotData';

const fieldStyle: CSSProperties = {
  padding: '0.3rem 0.5rem',
  border: '1px solid var(--color-border-primary)',
  borderRadius: 'var(--radius-sm)',
  background: 'var(--color-bg-elevated)',
  color: 'var(--color-text-primary)',
  font: 'inherit',
  fontSize: '0.8125rem',
};

export function FilterBar() {
  const { excludeArchived, setExcludeArchived, dateFrom, setDateFrom, dateTo, setDateTo } =
    useSnapshotData();
  return (
    <div
      style={{
        display: 'flex',
        alignItems: 'center',
        flexWrap: 'wrap',
        gap: '0.75rem',
        marginBottom: '1rem',
        fontSize: '0.8125rem',
        color: 'var(--color-text-secondary)',
      }}
    >
      <label
        title="Exclude Archived (Ctrl+Shift+A)"
        style={{ display: 'inline-flex', alignItems: 'center', gap: '0.375rem', cursor: 'pointer' }}
      >
        <input
          type="checkbox"
          checked={excludeArchived}
          onChange={(event) => setExcludeArchived(event.target.checked)}
        />
        Exclude Archived
      </label>
      <span style={{ display: 'inline-flex', alignItems: 'center', gap: '0.375rem' }}>
        From
        <input
          type="date"
          aria-label="From date"
          title="Include snapshots from this date in local time"
          value={dateFrom}
          data-empty={dateFrom === ''}
          onChange={(event) => setDateFrom(event.target.value)}
          style={fieldStyle}
        />
        to
        <input
          type="date"
          aria-label="Through date"
          title="Include snapshots through this date in local time"
          value={dateTo}
          data-empty={dateTo === ''}
          onChange={(event) => setDateTo(event.target.value)}
          style={fieldStyle}
        />
      </span>
      {(dateFrom !== '' || dateTo !== '') && (
        <Button
          variant="ghost"
          size="sm"
          title="Clear date filter"
          onClick={() => {
            setDateFrom('');
            setDateTo('');
          }}
        >
          Clear
        </Button>
      )}
    </div>
  );
}
