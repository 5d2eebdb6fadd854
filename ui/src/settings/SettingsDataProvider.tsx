// The settings holder. The shell keeps it around every view, so the user's
// unsaved choices survive a visit to another view; it loads only once the
// Settings view has been opened, reloads each time it is opened again, and
// runs one settings operation (save, add, remove) at a time.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { failureText, invokeCommand, openFileDialog } from '../bridge';
import { SettingsDataContext, type SettingsData } from './SettingsData';
import { readSettings, type Preferences, type Settings } from './settingsRecords';
import { useTimedRequest } from './useTimedRequest';

export const SAVE_STATUS_MS = 3000;
export const SETTINGS_SAVED = 'Settings saved successfully!';

export const WORKBOOK_FILTERS = [{ name: 'Excel Files', extensions: ['xlsx', 'xlsm'] }];

const readGetSettings = (answer: unknown) => readSettings(answer, 'get_settings');

export function SettingsDataProvider({
  active,
  children,
}: {
  active: boolean;
  children: ReactNode;
}) {
  const [enabled, setEnabled] = useState(active);
  if (active && !enabled) setEnabled(true);

  const request = useTimedRequest<Settings>('get_settings', enabled, readGetSettings);
  const [edits, setEdits] = useState<Preferences | null>(null);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [saveStatus, setSaveStatus] = useState<string | null>(null);
  const busy = useRef(false);
  const reloadDue = useRef(false);
  const everActive = useRef(false);
  const lastActive = useRef(false);

  const { retry, cancel, setValue } = request;

  useEffect(() => {
    if (active && !lastActive.current) {
      // The first opening loads by itself; every later one reloads.
      if (everActive.current) reloadDue.current = true;
      everActive.current = true;
    }
    lastActive.current = active;
    if (active && reloadDue.current && !saving) {
      reloadDue.current = false;
      retry();
    }
  }, [active, enabled, saving, retry]);

  useEffect(() => {
    if (!active || saveStatus === null) return;
    const timer = window.setTimeout(() => setSaveStatus(null), SAVE_STATUS_MS);
    return () => window.clearTimeout(timer);
  }, [active, saveStatus]);

  const settings = useMemo<Settings | null>(
    () => (request.value === null ? null : { ...request.value, ...(edits ?? {}) }),
    [request.value, edits],
  );

  const setPreferences = useCallback((chosen: Preferences) => {
    setEdits({
      tracking_mode: chosen.tracking_mode,
      track_all_open_files: chosen.track_all_open_files,
    });
  }, []);

  const loadSettings = useCallback(() => {
    if (!busy.current) retry();
  }, [retry]);

  // Starts an operation, or answers false when one is running already.
  const begin = useCallback(() => {
    if (busy.current) return false;
    busy.current = true;
    cancel();
    setSaving(true);
    setError(null);
    return true;
  }, [cancel]);

  const end = useCallback(() => {
    busy.current = false;
    setSaving(false);
  }, []);

  // A failed operation may have changed settings.json all the same: a write
  // whose undoing failed too leaves its change in place, and its text says
  // so. The settings are read again, so the view shows what is stored; the
  // user's unsaved choices stay on top of them.
  const fail = useCallback(
    (prefix: string, failure: unknown) => {
      setError(prefix + failureText(failure));
      retry();
    },
    [retry],
  );

  const pending = request.pending;
  const handleSave = useCallback(async () => {
    if (settings === null || pending || busy.current) return;
    begin();
    setSaveStatus(null);
    const sent: Preferences = {
      tracking_mode: settings.tracking_mode,
      track_all_open_files: settings.track_all_open_files,
    };
    try {
      const saved = readSettings(
        await invokeCommand('update_settings', { settings: sent }),
        'update_settings',
      );
      setValue({ ...saved, ...sent });
      setEdits(null);
      setSaveStatus(SETTINGS_SAVED);
    } catch (failure) {
      fail('Failed to save settings: ', failure);
    } finally {
      end();
    }
  }, [settings, pending, begin, end, fail, setValue]);

  const handleAddWorkbook = useCallback(async () => {
    if (!begin()) return;
    try {
      const path = await openFileDialog({ multiple: false, filters: WORKBOOK_FILTERS });
      if (path === null) return;
      const command = 'add_monitored_workbook';
      setValue(readSettings(await invokeCommand(command, { path }), command));
    } catch (failure) {
      fail('Failed to add workbook: ', failure);
    } finally {
      end();
    }
  }, [begin, end, fail, setValue]);

  const handleRemoveWorkbook = useCallback(
    async (path: string) => {
      if (!begin()) return;
      try {
        const command = 'remove_monitored_workbook';
        setValue(readSettings(await invokeCommand(command, { path }), command));
      } catch (failure) {
        fail('Failed to remove workbook: ', failure);
      } finally {
        end();
      }
    },
    [begin, end, fail, setValue],
  );

  const value = useMemo<SettingsData>(
    () => ({
      settings,
      setPreferences,
      loading: request.pending || saving || !enabled,
      settingsError: request.error === null ? null : `Failed to load settings: ${request.error}`,
      error,
      saveStatus,
      loadSettings,
      handleSave,
      handleAddWorkbook,
      handleRemoveWorkbook,
    }),
    [
      settings,
      setPreferences,
      request.pending,
      request.error,
      saving,
      enabled,
      error,
      saveStatus,
      loadSettings,
      handleSave,
      handleAddWorkbook,
      handleRemoveWorkbook,
    ],
  );

  return <SettingsDataContext.Provider value={value}>{children}</SettingsDataContext.Provider>;
}
