// A stand-in for the native side's history, capture and capture-error
// commands, for tests and for the development server. Its answers have the
// native records' exact keys in the native order (records are built by the
// functions below, never as loose literals), and its texts are the native
// texts, so the page meets here what it meets in the real window.
import {
  installFakeBridge,
  nativeFailure,
  type FakeArgs,
  type FakeBridge,
  type FakeHandler,
} from './fakeBridge';

export interface SnapshotRecordJson {
  id: string;
  content_hash: string;
  timestamp: number;
  message: string;
  parent_ids: string[];
  state: string;
}

export interface WorkbookSummaryJson {
  id: string;
  name: string;
  path: string | null;
  snapshot_count: number;
  latest_timestamp: number;
}

export interface CaptureErrorsJson {
  revision: number;
  errors: string[];
  omitted: boolean;
}

export interface DeleteResultJson {
  stored_data: 'erased' | 'shared' | 'pending';
  freed_bytes: number;
  warning: string | null;
}

export type RetentionJson =
  { keep: 'all' } | { keep: 'days'; days: number } | { keep: 'versions'; versions: number };

export interface SettingsJson {
  tracking_mode: 'automatic' | 'on_save' | 'manual';
  storage_location: string;
  monitored_workbooks: string[];
  track_unsaved_files: boolean;
  track_all_open_files: boolean;
  retention: RetentionJson;
}

export function snapshotRecord(fields: SnapshotRecordJson): SnapshotRecordJson {
  const { id, content_hash, timestamp, message, parent_ids, state } = fields;
  return { id, content_hash, timestamp, message, parent_ids: [...parent_ids], state };
}

export function workbookSummary(fields: WorkbookSummaryJson): WorkbookSummaryJson {
  const { id, name, path, snapshot_count, latest_timestamp } = fields;
  return { id, name, path, snapshot_count, latest_timestamp };
}

/** The flat answer of `create_snapshot`: the key, the optional warning, then the record's keys. */
export function captureResult(
  workbookId: string,
  record: SnapshotRecordJson,
  monitoringWarning?: string,
): Record<string, unknown> {
  return {
    workbook_id: workbookId,
    ...(monitoringWarning === undefined ? {} : { monitoring_warning: monitoringWarning }),
    ...snapshotRecord(record),
  };
}

export function captureErrors(
  revision: number,
  errors: string[],
  omitted = false,
): CaptureErrorsJson {
  return { revision, errors: [...errors], omitted };
}

export function deleteResult(
  stored_data: DeleteResultJson['stored_data'],
  freed_bytes: number,
  warning: string | null = null,
): DeleteResultJson {
  return { stored_data, freed_bytes, warning };
}

export function recoveryInfo(suggested_name: string, extension: string) {
  return { suggested_name, extension };
}

export function settingsRecord(fields: Partial<SettingsJson> = {}): SettingsJson {
  return {
    tracking_mode: fields.tracking_mode ?? 'on_save',
    storage_location: fields.storage_location ?? '/home/ana/.morvek/data',
    monitored_workbooks: [...(fields.monitored_workbooks ?? [])],
    track_unsaved_files: fields.track_unsaved_files ?? false,
    track_all_open_files: fields.track_all_open_files ?? false,
    retention: fields.retention ?? { keep: 'all' },
  };
}

export const WORKBOOK_KEY_PREFIX = 'file:v1:';

/** The workbook key the native side forms for a path. */
export function workbookKey(path: string): string {
  return WORKBOOK_KEY_PREFIX + path;
}

/** Name and path as the native side shows a key: an older key is its own name, without a path. */
export function workbookDisplay(key: string): { name: string; path: string | null } {
  if (!key.startsWith(WORKBOOK_KEY_PREFIX)) return { name: key, path: null };
  const path = key.slice(WORKBOOK_KEY_PREFIX.length);
  const name = path.split(/[\\/]/).pop() || path;
  return { name, path };
}

/** The n-th id of a test run, a version-4 UUID: 00000000-0000-4000-8000-00000000000n. */
export function testUuid(n: number): string {
  return `00000000-0000-4000-8000-${n.toString(16).padStart(12, '0')}`;
}

/** A 64-digit content hash made from a number, as content addressing would give. */
export function testHash(n: number): string {
  return n.toString(16).padStart(64, '0');
}

interface Node extends SnapshotRecordJson {
  size: number;
}

interface WorkbookHistory {
  nodes: Map<string, Node>;
  /** The head of the branch "main", or null when it was dropped. */
  head: string | null;
}

export interface FakeHistoryOptions {
  /** The current time in Unix seconds; by default the real clock. */
  now?: () => number;
  settings?: Partial<SettingsJson>;
  /** What `discover_open_workbooks` finds. */
  openWorkbooks?: string[];
  /** What the open dialog answers; null is a cancel. */
  openDialog?: () => string | null;
  /** What the save dialog answers; null is a cancel. */
  saveDialog?: (options: FakeArgs) => string | null;
}

export interface SeedSnapshot {
  id?: string;
  timestamp: number;
  message?: string;
  state?: 'active' | 'archived';
  /** Defaults to the previous snapshot of the same workbook. */
  parentIds?: string[];
  /** Snapshots that share content share a hash and their stored data. */
  contentHash?: string;
}

/** The time the view tests' histories start at, in seconds. */
export const SEED_START = 1_795_000_000;

/** count snapshots "Snapshot 1".. taken every `every` seconds from `start`. */
export function seeds(count: number, every = 60, start = SEED_START): SeedSnapshot[] {
  return Array.from({ length: count }, (_, i) => ({
    timestamp: start + i * every,
    message: `Snapshot ${i + 1}`,
  }));
}

export interface FakeHistory {
  bridge: FakeBridge;
  handlers: Record<string, FakeHandler>;
  /** Adds a workbook (by path, or by an older key) with its snapshots, oldest first. */
  addWorkbook(pathOrKey: string, snapshots: SeedSnapshot[]): string[];
  removeWorkbook(key: string): void;
  /** Records a failure of a background capture and tells the page. */
  recordCaptureError(text: string): void;
  captureErrors(): CaptureErrorsJson;
  settings(): SettingsJson;
  /** Files the save dialog may not overwrite. */
  existingFiles: Set<string>;
}

const CAPTURE_ERROR_LIMIT = 20;

/** Builds the handlers on an existing fake bridge (or a new installed one). */
export function installFakeHistory(
  options: FakeHistoryOptions = {},
  extra: Record<string, FakeHandler> = {},
): FakeHistory {
  const now = options.now ?? (() => Math.floor(Date.now() / 1000));
  const histories = new Map<string, WorkbookHistory>();
  let settings = settingsRecord(options.settings);
  let nextId = 1;
  let nextHash = 1;
  const existingFiles = new Set<string>();
  const errorLog: { revision: number; text: string }[] = [];
  let errorRevision = 0;
  let omitted = false;
  let droppedThrough = 0;

  const newId = () => testUuid(nextId++);
  const newHash = () => testHash(0xc0ffee00 + nextHash++);
  const record = (node: Node) => snapshotRecord(node);

  const find = (
    snapshotId: string,
  ): { key: string; history: WorkbookHistory; node: Node } | null => {
    for (const [key, history] of histories) {
      const node = history.nodes.get(snapshotId);
      if (node !== undefined) return { key, history, node };
    }
    return null;
  };

  const checkId = (text: unknown, prefix = 'Invalid snapshot ID: '): string => {
    const id = String(text);
    if (!/^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/.test(id)) {
      nativeFailure(
        `${prefix}invalid character: expected an optional prefix of \`urn:uuid:\` followed by [0-9a-fA-F-], found \`${id.slice(0, 1)}\` at 1`,
      );
    }
    return id;
  };

  const ancestors = (history: WorkbookHistory, start: string | null): Set<string> => {
    const seen = new Set<string>();
    const stack = start === null ? [] : [start];
    while (stack.length > 0) {
      const id = stack.pop()!;
      if (seen.has(id)) continue;
      seen.add(id);
      stack.push(...(history.nodes.get(id)?.parent_ids ?? []));
    }
    return seen;
  };

  const addNode = (key: string, fields: Omit<Node, 'id'> & { id?: string }): Node => {
    let history = histories.get(key);
    if (history === undefined) {
      history = { nodes: new Map(), head: null };
      histories.set(key, history);
    }
    const node: Node = { ...fields, id: fields.id ?? newId() };
    history.nodes.set(node.id, node);
    return node;
  };

  const currentErrors = (): CaptureErrorsJson =>
    captureErrors(
      errorRevision,
      errorLog.map((entry) => entry.text),
      omitted,
    );

  const handlers: Record<string, FakeHandler> = {
    list_workbooks: () => {
      const summaries = [...histories].flatMap(([key, history]) => {
        const live = [...history.nodes.values()].filter((node) => node.state !== 'deleted');
        if (live.length === 0) return [];
        const { name, path } = workbookDisplay(key);
        return [
          workbookSummary({
            id: key,
            name,
            path,
            snapshot_count: live.length,
            latest_timestamp: Math.max(...live.map((node) => node.timestamp)),
          }),
        ];
      });
      return summaries.sort((a, b) => b.latest_timestamp - a.latest_timestamp);
    },

    get_snapshots: (args) => {
      const history = histories.get(String(args.workbookId));
      if (history === undefined) return [];
      return [...history.nodes.values()].filter((node) => node.state !== 'deleted').map(record);
    },

    get_settings: () => settings,

    discover_open_workbooks: () => [...new Set(options.openWorkbooks ?? [])],

    create_snapshot: (args) => {
      const path = String(args.workbookPath);
      if (!/\.(xlsx|xlsm)$/i.test(path))
        nativeFailure('Choose an .xlsx or .xlsm workbook filename');
      const key = workbookKey(path);
      const history = histories.get(key);
      const message = String(args.message).replace(/\s+/g, ' ').trim().slice(0, 200);
      const node = addNode(key, {
        content_hash: newHash(),
        timestamp: now(),
        message: message === '' ? 'Auto-snapshot' : message,
        parent_ids: history?.head ? [history.head] : [],
        state: 'active',
        size: 4096,
      });
      histories.get(key)!.head = node.id;
      if (!settings.monitored_workbooks.includes(path)) {
        settings = { ...settings, monitored_workbooks: [...settings.monitored_workbooks, path] };
      }
      return captureResult(key, record(node));
    },

    archive_snapshot: (args) => {
      const found = find(checkId(args.snapshotId));
      if (found === null) nativeFailure('Snapshot not found');
      found.node.state = 'archived';
      return null;
    },

    unarchive_snapshot: (args) => {
      const found = find(checkId(args.snapshotId));
      if (found === null) nativeFailure('Snapshot not found');
      found.node.state = 'active';
      return null;
    },

    set_snapshots_archived: (args) => {
      const ids = (args.snapshotIds as unknown[]).map((id) =>
        checkId(id, `Invalid snapshot ID ${String(id)}: `),
      );
      const nodes = ids.map((id) => {
        const found = find(id);
        if (found === null || found.node.state === 'deleted') {
          nativeFailure(`Snapshot ${id} not found. No snapshots were changed.`);
        }
        return found.node;
      });
      for (const node of nodes) node.state = args.archived === true ? 'archived' : 'active';
      return null;
    },

    revert_to_snapshot: (args) => {
      const id = checkId(args.snapshotId);
      const history = histories.get(String(args.workbookId));
      if (history === undefined) nativeFailure('Workbook not found');
      if (history.head === null) nativeFailure('Branch main not found');
      const target = history.nodes.get(id);
      if (target === undefined) nativeFailure(`Node ${id} not found`);
      if (target.state === 'deleted') nativeFailure(`Cannot revert using deleted node ${id}`);
      if (history.head === id) return record(target);
      const keep = ancestors(history, id);
      for (const ancestor of ancestors(history, history.head)) {
        const node = history.nodes.get(ancestor);
        if (node !== undefined && !keep.has(ancestor) && node.state !== 'deleted') {
          node.state = 'archived';
        }
      }
      const node = addNode(String(args.workbookId), {
        content_hash: target.content_hash,
        timestamp: now(),
        message: `Revert to snapshot ${id}`,
        parent_ids: [history.head],
        state: 'active',
        size: target.size,
      });
      history.head = node.id;
      return record(node);
    },

    fork_snapshot: (args) => {
      const text = String(args.snapshotId);
      const id = checkId(text);
      const history = histories.get(String(args.workbookId));
      if (history === undefined) nativeFailure('Workbook not found');
      const source = history.nodes.get(id);
      if (source === undefined) nativeFailure(`Snapshot ${text} not found`);
      if (source.state === 'deleted') {
        nativeFailure(
          'This snapshot was deleted. It cannot be compared, and no version can be created from it.',
        );
      }
      const node = addNode(String(args.workbookId), {
        content_hash: source.content_hash,
        timestamp: now(),
        message: `Fork from ${text.slice(0, 8)}`,
        parent_ids: [id],
        state: 'active',
        size: source.size,
      });
      return record(node);
    },

    delete_snapshot: (args) => {
      const id = checkId(args.snapshotId);
      const found = find(id);
      if (found === null) nativeFailure('Snapshot not found');
      const { history, node } = found;
      const children = [...history.nodes.values()].filter(
        (other) => other.state !== 'deleted' && other.parent_ids.includes(id),
      );
      if (children.length > 0 && args.laterVersionsConfirmed !== true) {
        nativeFailure(
          'This snapshot now has later versions, so it was not deleted. Choose Delete again to see what deleting it changes.',
        );
      }
      for (const child of children) {
        child.parent_ids = [
          ...new Set(
            child.parent_ids.flatMap((parent) => (parent === id ? node.parent_ids : [parent])),
          ),
        ];
      }
      history.nodes.delete(id);
      if (history.head === id) history.head = node.parent_ids[0] ?? null;
      const shared = [...histories.values()].some((other) =>
        [...other.nodes.values()].some((n) => n.content_hash === node.content_hash),
      );
      return shared ? deleteResult('shared', 0) : deleteResult('erased', node.size);
    },

    get_recovery_info: (args) => {
      const text = String(args.snapshotId);
      const found = find(checkId(text));
      if (found === null || found.node.state === 'deleted') nativeFailure('Snapshot not found');
      const { path } = workbookDisplay(found.key);
      const file = path?.split(/[\\/]/).pop() ?? '';
      const dot = file.lastIndexOf('.');
      const extension = dot > 0 ? file.slice(dot + 1).toLowerCase() : 'xlsx';
      const stem = (dot > 0 ? file.slice(0, dot) : file) || 'workbook';
      return recoveryInfo(`${stem}-recovered-${text.slice(0, 8)}.${extension}`, extension);
    },

    save_recovery_copy: (args) => {
      const info = handlers.get_recovery_info!({ snapshotId: args.snapshotId }) as {
        extension: string;
      };
      const destination = String(args.destination);
      const match = /\.([^.\\/]+)$/.exec(destination);
      const extension = match?.[1]?.toLowerCase();
      if (extension !== 'xlsx' && extension !== 'xlsm') {
        nativeFailure('Choose an .xlsx or .xlsm workbook filename');
      }
      if (extension !== info.extension) {
        nativeFailure(`Choose a new .${info.extension} filename to preserve the workbook format`);
      }
      if (existingFiles.has(destination)) {
        nativeFailure(
          'A file already exists at that location. Choose a new filename for the recovery copy.',
        );
      }
      existingFiles.add(destination);
      return destination;
    },

    get_capture_errors: () => currentErrors(),

    dismiss_capture_errors: (args) => {
      const through = Number(args.through);
      if (through > errorRevision) {
        nativeFailure('Cannot dismiss capture errors from an unknown revision');
      }
      for (let i = errorLog.length - 1; i >= 0; i -= 1) {
        if (errorLog[i]!.revision <= through) errorLog.splice(i, 1);
      }
      if (through >= droppedThrough) omitted = false;
      errorRevision += 1;
      const answer = currentErrors();
      bridge.emit('snapshot-error', answer);
      return answer;
    },

    'plugin:dialog|open': () => options.openDialog?.() ?? null,
    'plugin:dialog|save': (args) => options.saveDialog?.((args.options ?? {}) as FakeArgs) ?? null,
  };

  // The handlers above reach the bridge only when called, after this line.
  const bridge: FakeBridge = installFakeBridge({ ...handlers, ...extra });

  return {
    bridge,
    handlers,
    existingFiles,
    addWorkbook(pathOrKey, snapshots) {
      const key =
        pathOrKey.startsWith(WORKBOOK_KEY_PREFIX) || !/[\\/]/.test(pathOrKey)
          ? pathOrKey
          : workbookKey(pathOrKey);
      let previous: string | null = histories.get(key)?.head ?? null;
      const ids: string[] = [];
      for (const seed of snapshots) {
        const node = addNode(key, {
          id: seed.id,
          content_hash: seed.contentHash ?? newHash(),
          timestamp: seed.timestamp,
          message: seed.message ?? 'Auto-snapshot',
          parent_ids: seed.parentIds ?? (previous === null ? [] : [previous]),
          state: seed.state ?? 'active',
          size: 1536,
        });
        previous = node.id;
        ids.push(node.id);
      }
      histories.get(key)!.head = previous;
      return ids;
    },
    removeWorkbook(key) {
      histories.delete(key);
    },
    recordCaptureError(text) {
      errorRevision += 1;
      const existing = errorLog.findIndex((entry) => entry.text === text);
      if (existing >= 0) errorLog.splice(existing, 1);
      errorLog.push({ revision: errorRevision, text });
      while (errorLog.length > CAPTURE_ERROR_LIMIT) {
        droppedThrough = errorLog.shift()!.revision;
        omitted = true;
      }
      bridge.emit('snapshot-error', currentErrors());
    },
    captureErrors: currentErrors,
    settings: () => settings,
  };
}
