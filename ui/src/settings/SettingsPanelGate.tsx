// The first rule of the General, Files and Storage panels: they show their
// content only once settings have loaded, and until then the loading text or
// the load failure with a way to try again.
import type { ReactNode } from 'react';
import { Button } from '../components/Button';
import { useSettingsData } from './SettingsData';
import type { Settings } from './settingsRecords';

export function SettingsPanelGate({ children }: { children: (settings: Settings) => ReactNode }) {
  const { settings, loading, settingsError, loadSettings } = useSettingsData();
  if (settings !== null) return <>{children(settings)}</>;
  if (loading) return <p className="settings-muted">Loading settings...</p>;
  if (settingsError !== null) {
    return (
      <div className="settings-alert" role="alert">
        <span>{settingsError}</span>
        <Button variant="secondary" size="sm" onClick={loadSettings}>
          Try Again
        </Button>
      </div>
    );
  }
  return null;
}
