// When snapshots are taken and whether detected open workbooks are included.
// Choices stay unsaved edits in the holder until "Save Settings".
import { useSettingsData } from './SettingsData';
import type { Settings, TrackingMode } from './settingsRecords';

const MODES: readonly { value: TrackingMode; label: string }[] = [
  { value: 'automatic', label: 'Every minute (Recommended)' },
  { value: 'on_save', label: 'Snapshot on save' },
  { value: 'manual', label: 'Manual snapshots only' },
];

export function GeneralPanel({ settings }: { settings: Settings }) {
  const { setPreferences, loading } = useSettingsData();
  const mode = settings.tracking_mode;
  return (
    <>
      <h3 className="settings-heading">General Settings</h3>
      <div className="card settings-card">
        <h4>Snapshot Frequency</h4>
        <p>
          Choose when to capture saved .xlsx and .xlsm files. Unsaved edits and workbooks without a
          saved file are not captured.
        </p>
        <select
          aria-label="Tracking mode"
          className="settings-select"
          value={mode}
          disabled={loading}
          onChange={(event) =>
            setPreferences({
              tracking_mode: event.target.value as TrackingMode,
              track_all_open_files: settings.track_all_open_files,
            })
          }
        >
          {MODES.map((option) => (
            <option key={option.value} value={option.value}>
              {option.label}
            </option>
          ))}
        </select>
        {mode === 'automatic' && (
          <p className="settings-note">
            MORVEK checks monitored files and, when enabled below, detected open workbooks every
            minute. Changed saved contents create a snapshot while MORVEK is running.
          </p>
        )}
      </div>
      {mode === 'on_save' && (
        <p className="settings-note">
          Captures follow detected saves. Saved contents are also checked when monitoring starts and
          about every 30 seconds to recover missed notifications. Intermediate saves can be missed.
        </p>
      )}
      <div className="card settings-card">
        <h4>Include detected open workbooks</h4>
        <label className="settings-check">
          <input
            type="checkbox"
            aria-label="Include detected open workbooks"
            checked={settings.track_all_open_files}
            disabled={loading}
            onChange={(event) =>
              setPreferences({
                tracking_mode: mode,
                track_all_open_files: event.target.checked,
              })
            }
          />
          <span>
            Include saved .xlsx and .xlsm workbooks that are open in Microsoft Excel or LibreOffice
            Calc. Detection can miss files; add important workbooks in Settings &gt; Files.
          </span>
        </label>
      </div>
    </>
  );
}
