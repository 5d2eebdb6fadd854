// Text forms of times and sizes shared by every view.

function pad2(value: number): string {
  return String(value).padStart(2, '0');
}

/** Unix seconds as local "YYYY-MM-DD HH:MM:SS", or "Unknown time". */
export function formatTimestamp(seconds: number): string {
  const date = new Date(seconds * 1000);
  if (typeof seconds !== 'number' || Number.isNaN(date.getTime())) return 'Unknown time';
  return (
    `${date.getFullYear()}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())} ` +
    `${pad2(date.getHours())}:${pad2(date.getMinutes())}:${pad2(date.getSeconds())}`
  );
}

function ago(count: number, unit: string): string {
  return `${count} ${count === 1 ? unit : `${unit}s`} ago`;
}

/** How long ago Unix `seconds` was, measured from `nowMs` (default: now). */
export function formatRelativeTime(seconds: number, nowMs: number = Date.now()): string {
  const elapsed = Math.floor((nowMs - seconds * 1000) / 1000);
  if (Number.isNaN(elapsed)) return formatTimestamp(seconds);
  const minutes = Math.floor(elapsed / 60);
  const hours = Math.floor(minutes / 60);
  const days = Math.floor(hours / 24);
  if (elapsed < 60) return 'just now';
  if (minutes < 60) return ago(minutes, 'minute');
  if (hours < 24) return ago(hours, 'hour');
  if (days < 7) return ago(days, 'day');
  return formatTimestamp(seconds);
}

const UNITS = ['KB', 'MB', 'GB', 'TB'] as const;

/** A byte count for people: "0 bytes", "1 byte", "1.5 KB", "1024 KB", "1 MB". */
export function formatBytes(bytes: number): string {
  if (typeof bytes !== 'number' || !Number.isFinite(bytes) || bytes < 0) return 'unknown';
  if (bytes < 1024) return bytes === 1 ? '1 byte' : `${Math.trunc(bytes)} bytes`;
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  const number = value < 100 ? value.toFixed(1).replace(/\.0$/, '') : String(Math.round(value));
  return `${number} ${UNITS[unit]}`;
}
