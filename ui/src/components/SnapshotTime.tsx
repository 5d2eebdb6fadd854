import { formatRelativeTime, formatTimestamp } from '../format';
import { useRelativeNow } from './RelativeTimeTicker';

export function SnapshotTime({ timestamp }: { timestamp: number | null }) {
  if (timestamp === null) return <span>No snapshots yet</span>;
  return <KnownTime timestamp={timestamp} />;
}

function KnownTime({ timestamp }: { timestamp: number }) {
  const now = useRelativeNow();
  const date = new Date(timestamp * 1000);
  const iso = Number.isNaN(date.getTime()) ? undefined : date.toISOString();
  return (
    <time dateTime={iso} title={formatTimestamp(timestamp)}>
      {formatRelativeTime(timestamp, now)}
    </time>
  );
}
