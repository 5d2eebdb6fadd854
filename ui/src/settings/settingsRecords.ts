// The records that the settings, storage and diagnostics commands answer, read
// defensively: a record of the wrong shape is reported as an unreadable reply
// instead of breaking the view that shows it.

export type TrackingMode = 'automatic' | 'on_save' | 'manual';

export type Retention =
  { keep: 'all' } | { keep: 'days'; days: number } | { keep: 'versions'; versions: number };

export interface Settings {
  tracking_mode: TrackingMode;
  storage_location: string;
  monitored_workbooks: string[];
  track_all_open_files: boolean;
  /** Absent in settings written before a limit could be set. */
  retention?: Retention;
}

/** The two fields that "Save Settings" sends. */
export interface Preferences {
  tracking_mode: TrackingMode;
  track_all_open_files: boolean;
}

export interface StorageUsage {
  snapshots: number;
  workbooks: number;
  stored_bytes: number;
  free_bytes: number | null;
  capture_paused: boolean;
  low_disk_bytes: number;
  clean_up_blocked: string | null;
}

export interface RetentionPreview {
  snapshots: number;
  workbooks: number;
}

export interface RetentionResult {
  settings: Settings;
  removed_snapshots: number;
  freed_bytes: number;
  warning: string | null;
}

export interface DiagnosticsInfo {
  log_directory: string | null;
  error: string | null;
}

const TRACKING_MODES: readonly string[] = ['automatic', 'on_save', 'manual'];

export function unreadableReply(command: string): Error {
  return new Error(`The desktop backend sent an unreadable reply to ${command}.`);
}

type Fields = Record<string, unknown>;

function isObject(value: unknown): value is Fields {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function isCount(value: unknown): value is number {
  return typeof value === 'number' && Number.isSafeInteger(value) && value >= 0;
}

function optionalText(value: unknown): value is string | null | undefined {
  return value === undefined || value === null || typeof value === 'string';
}

/** A stored limit, or undefined when the value is not one. */
export function readRetention(value: unknown): Retention | undefined {
  if (!isObject(value)) return undefined;
  if (value.keep === 'all') return { keep: 'all' };
  if (value.keep === 'days' && isCount(value.days)) return { keep: 'days', days: value.days };
  if (value.keep === 'versions' && isCount(value.versions)) {
    return { keep: 'versions', versions: value.versions };
  }
  return undefined;
}

export function readSettings(value: unknown, command: string): Settings {
  if (
    !isObject(value) ||
    typeof value.tracking_mode !== 'string' ||
    !TRACKING_MODES.includes(value.tracking_mode) ||
    typeof value.storage_location !== 'string' ||
    !Array.isArray(value.monitored_workbooks) ||
    !value.monitored_workbooks.every((path) => typeof path === 'string') ||
    typeof value.track_all_open_files !== 'boolean'
  ) {
    throw unreadableReply(command);
  }
  const retention = readRetention(value.retention);
  return {
    tracking_mode: value.tracking_mode as TrackingMode,
    storage_location: value.storage_location,
    monitored_workbooks: [...(value.monitored_workbooks as string[])],
    track_all_open_files: value.track_all_open_files,
    ...(retention === undefined ? {} : { retention }),
  };
}

/** The figures, or null for an empty answer; throws on a record of the wrong shape. */
export function readStorageUsage(value: unknown): StorageUsage | null {
  if (value === null || value === undefined) return null;
  const command = 'get_storage_usage';
  if (
    !isObject(value) ||
    !isCount(value.snapshots) ||
    !isCount(value.workbooks) ||
    !isCount(value.stored_bytes) ||
    !(value.free_bytes === null || value.free_bytes === undefined || isCount(value.free_bytes)) ||
    typeof value.capture_paused !== 'boolean' ||
    !isCount(value.low_disk_bytes) ||
    !optionalText(value.clean_up_blocked)
  ) {
    throw unreadableReply(command);
  }
  return {
    snapshots: value.snapshots,
    workbooks: value.workbooks,
    stored_bytes: value.stored_bytes,
    free_bytes: (value.free_bytes as number | null | undefined) ?? null,
    capture_paused: value.capture_paused,
    low_disk_bytes: value.low_disk_bytes,
    clean_up_blocked: (value.clean_up_blocked as string | null | undefined) ?? null,
  };
}

export function readRetentionPreview(value: unknown): RetentionPreview {
  if (!isObject(value) || !isCount(value.snapshots) || !isCount(value.workbooks)) {
    throw unreadableReply('preview_retention');
  }
  return { snapshots: value.snapshots, workbooks: value.workbooks };
}

export function readRetentionResult(value: unknown): RetentionResult {
  const command = 'set_retention';
  if (
    !isObject(value) ||
    !isCount(value.removed_snapshots) ||
    !isCount(value.freed_bytes) ||
    !optionalText(value.warning)
  ) {
    throw unreadableReply(command);
  }
  return {
    settings: readSettings(value.settings, command),
    removed_snapshots: value.removed_snapshots,
    freed_bytes: value.freed_bytes,
    warning: (value.warning as string | null | undefined) ?? null,
  };
}

/** The info; an empty answer says that the details are unavailable. */
export function readDiagnosticsInfo(value: unknown): DiagnosticsInfo {
  if (value === null || value === undefined) {
    return { log_directory: null, error: 'Log details are unavailable.' };
  }
  if (!isObject(value) || !optionalText(value.log_directory) || !optionalText(value.error)) {
    throw unreadableReply('get_diagnostics_info');
  }
  return {
    log_directory: (value.log_directory as string | null | undefined) ?? null,
    error: (value.error as string | null | undefined) ?? null,
  };
}
