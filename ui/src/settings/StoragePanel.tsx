// Where the history lives, what it takes, how much of it to keep, and how
// to back it up.
import { useState } from 'react';
import { RetentionEditor } from './RetentionEditor';
import { useSettingsData } from './SettingsData';
import type { Settings } from './settingsRecords';
import { StorageUsePanel } from './StorageUsePanel';

export function StoragePanel({ settings }: { settings: Settings }) {
  const { loadSettings } = useSettingsData();
  // Raised after a saved limit, so that the figures are read afresh.
  const [figuresRound, setFiguresRound] = useState(0);
  return (
    <>
      <h3 className="settings-heading">Storage Settings</h3>
      <div className="card settings-card">
        <h4>Storage Location</h4>
        <code className="settings-path-box">{settings.storage_location}</code>
        <p className="settings-note">All snapshots are stored in this directory</p>
      </div>
      <StorageUsePanel key={figuresRound} />
      <RetentionEditor
        saved={settings.retention ?? { keep: 'all' }}
        onStoredChanged={() => {
          loadSettings();
          setFiguresRound((round) => round + 1);
        }}
      />
      <div className="card settings-card">
        <h4>Back up your history</h4>
        <p>
          Close MORVEK completely, then copy the entire storage folder to a separate drive. Keep the
          backup unchanged.
        </p>
        <p>
          To restore, close MORVEK and preserve the current folder as a separate copy. Put the
          complete backup at the storage location above; do not merge folders. Reopen MORVEK and use
          Save Recovery Copy to check a saved version.
        </p>
      </div>
    </>
  );
}
