// The settings, storage and diagnostics commands of a stand-in backend: a
// settings record that the commands change as the native side would, and
// figures, previews and results that a test can replace one by one.
import { createFakeBridge, nativeFailure, type FakeBridge, type FakeHandler } from './fakeBridge';
import { settingsRecord, type RetentionJson, type SettingsJson } from './fakeHistory';

export interface StorageUsageJson {
  snapshots: number;
  workbooks: number;
  stored_bytes: number;
  free_bytes: number | null;
  capture_paused: boolean;
  low_disk_bytes: number;
  clean_up_blocked: string | null;
}

export function storageUsage(fields: Partial<StorageUsageJson> = {}): StorageUsageJson {
  return {
    snapshots: 12,
    workbooks: 1,
    stored_bytes: 3 * 1024 * 1024,
    free_bytes: 50 * 1024 * 1024 * 1024,
    capture_paused: false,
    low_disk_bytes: 1073741824,
    clean_up_blocked: null,
    ...fields,
  };
}

export interface FakeSettingsOptions {
  settings?: Partial<SettingsJson>;
  usage?: StorageUsageJson;
  /** What a limit would remove now; by default nothing. */
  preview?: (retention: RetentionJson) => { snapshots: number; workbooks: number };
  logDirectory?: string | null;
  /** What the open dialog answers; null is a cancel. */
  openDialog?: () => string | null;
  /** What the save dialog answers; null is a cancel. */
  saveDialog?: () => string | null;
}

export interface FakeSettings {
  bridge: FakeBridge;
  handlers: Record<string, FakeHandler>;
  settings(): SettingsJson;
  /** Files already at a place, which an export never replaces. */
  existingFiles: Set<string>;
}

const MAX_DAYS = 36_500;
const MAX_VERSIONS = 1_000_000;

/** The settings commands as handlers, sharing one record. */
export function fakeSettingsHandlers(options: FakeSettingsOptions = {}): FakeSettings {
  let settings = settingsRecord(options.settings);
  const existingFiles = new Set<string>();
  const preview = options.preview ?? (() => ({ snapshots: 0, workbooks: 0 }));

  const checkRetention = (value: unknown): RetentionJson => {
    const retention = value as RetentionJson;
    if (retention.keep === 'days' && (retention.days < 1 || retention.days > MAX_DAYS)) {
      nativeFailure(`Days must be between 1 and ${MAX_DAYS}`);
    }
    if (
      retention.keep === 'versions' &&
      (retention.versions < 1 || retention.versions > MAX_VERSIONS)
    ) {
      nativeFailure(`Versions must be between 1 and ${MAX_VERSIONS}`);
    }
    return retention;
  };

  const handlers: Record<string, FakeHandler> = {
    get_settings: () => settings,
    update_settings: (args) => {
      const sent = args.settings as Pick<SettingsJson, 'tracking_mode' | 'track_all_open_files'>;
      settings = {
        ...settings,
        tracking_mode: sent.tracking_mode,
        track_all_open_files: sent.track_all_open_files,
      };
      return settings;
    },
    add_monitored_workbook: (args) => {
      const path = String(args.path);
      if (!settings.monitored_workbooks.includes(path)) {
        settings = { ...settings, monitored_workbooks: [...settings.monitored_workbooks, path] };
      }
      return settings;
    },
    remove_monitored_workbook: (args) => {
      const path = String(args.path);
      settings = {
        ...settings,
        monitored_workbooks: settings.monitored_workbooks.filter((p) => p !== path),
      };
      return settings;
    },
    get_storage_usage: () => options.usage ?? storageUsage(),
    preview_retention: (args) => preview(checkRetention(args.retention)),
    set_retention: (args) => {
      const retention = checkRetention(args.retention);
      const removed = retention.keep === 'all' ? 0 : preview(retention).snapshots;
      if (removed > Number(args.confirmed)) {
        nativeFailure('The limit now removes more snapshots than you confirmed. Try again.');
      }
      settings = { ...settings, retention };
      return { settings, removed_snapshots: removed, freed_bytes: removed * 1024, warning: null };
    },
    get_diagnostics_info: () => ({
      log_directory:
        options.logDirectory === undefined ? '/home/ana/.morvek/logs' : options.logDirectory,
      error: options.logDirectory === null ? 'File logging is off.' : null,
    }),
    export_diagnostics: (args) => {
      const destination = String(args.destination);
      if (existingFiles.has(destination)) nativeFailure(`File already exists: ${destination}`);
      existingFiles.add(destination);
      return destination;
    },
    'plugin:dialog|open': () => (options.openDialog ? options.openDialog() : null),
    'plugin:dialog|save': () => (options.saveDialog ? options.saveDialog() : null),
  };
  return { bridge: createFakeBridge(handlers), handlers, settings: () => settings, existingFiles };
}

export function installFakeSettings(options: FakeSettingsOptions = {}): FakeSettings {
  const fake = fakeSettingsHandlers(options);
  window.__MORVEK__ = fake.bridge;
  return fake;
}
