// What the settings holder offers the Settings view.
import { createContext, useContext } from 'react';
import type { Settings } from './settingsRecords';

export interface SettingsData {
  /** The loaded settings with the unsaved preference edits laid over them. */
  settings: Settings | null;
  /** Keeps the record's tracking mode and open-workbook choice as unsaved edits. */
  setPreferences: (settings: Pick<Settings, 'tracking_mode' | 'track_all_open_files'>) => void;
  loading: boolean;
  settingsError: string | null;
  error: string | null;
  saveStatus: string | null;
  loadSettings: () => void;
  handleSave: () => Promise<void>;
  handleAddWorkbook: () => Promise<void>;
  handleRemoveWorkbook: (path: string) => Promise<void>;
}

export const SettingsDataContext = createContext<SettingsData | null>(null);

export function useSettingsData(): SettingsData {
  const data = useContext(SettingsDataContext);
  if (data === null) throw new Error('Settings must be rendered inside SettingsDataProvider');
  return data;
}
