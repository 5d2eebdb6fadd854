// The records that the native side answers to the history commands, as the
// page reads them. Keys keep the native snake_case names.

/** One snapshot of one workbook (`get_snapshots`, revert, fork). */
export interface SnapshotRecord {
  id: string;
  content_hash: string;
  /** Unix seconds, UTC. */
  timestamp: number;
  message: string;
  parent_ids: string[];
  /** "active", "archived" or "deleted". */
  state: string;
}

/** One workbook with history (`list_workbooks`). */
export interface WorkbookSummary {
  /** The workbook key: "file:v1:" + path, or an older key. */
  id: string;
  name?: string | null;
  /** Null for an older key, whose original location is unknown. */
  path?: string | null;
  snapshot_count: number;
  latest_timestamp: number;
}

/** The answer of `create_snapshot`: the workbook key, the new record's keys, an optional warning. */
export interface CaptureResult extends SnapshotRecord {
  workbook_id: string;
  monitoring_warning?: string;
}

/** The recent failures of captures made without the user (`get_capture_errors`). */
export interface CaptureErrors {
  revision: number;
  errors: string[];
  omitted: boolean;
}

/** The answer of `delete_snapshot`. */
export interface DeleteResult {
  stored_data: string;
  freed_bytes: number;
  warning: string | null;
}

/** The answer of `get_recovery_info`. */
export interface RecoveryInfo {
  suggested_name: string;
  extension: string;
}

/** What Take Snapshot reads of `get_settings`. */
export interface CaptureSettings {
  monitored_workbooks?: string[] | null;
  track_all_open_files?: boolean;
}

/** The name a workbook is shown by: its file name, else its key. */
export function workbookName(workbook: WorkbookSummary): string {
  return workbook.name || workbook.id;
}
