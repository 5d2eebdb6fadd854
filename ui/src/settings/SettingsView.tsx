// The Settings view: four tabs over the settings holder that the shell keeps
// around every view. The tab and the version text start afresh each time the
// view opens; unsaved choices live in the holder.
import clsx from 'clsx';
import { useEffect, useRef, useState } from 'react';
import { getAppVersion } from '../bridge';
import { Button } from '../components/Button';
import type { NoticesLoader } from '../docs/LegalDocuments';
import { useKeyboardShortcuts, type ShortcutBinding } from '../keyboard/KeyboardShortcuts';
import { APP_VERSION } from '../product';
import { useTabRingEntry, useTabRingStep, type RingDirection } from '../shell/TabRing';
import { useDocumentTitle } from '../views/useDocumentTitle';
import { AboutPanel } from './AboutPanel';
import { FilesPanel } from './FilesPanel';
import { GeneralPanel } from './GeneralPanel';
import { useSettingsData } from './SettingsData';
import { SettingsPanelGate } from './SettingsPanelGate';
import { StoragePanel } from './StoragePanel';

export type SettingsTab = 'general' | 'files' | 'storage' | 'about';

export const SETTINGS_TABS: readonly { id: SettingsTab; label: string }[] = [
  { id: 'general', label: 'General' },
  { id: 'files', label: 'Files' },
  { id: 'storage', label: 'Storage' },
  { id: 'about', label: 'About' },
];

export function SettingsView({ loadNotices }: { loadNotices?: NoticesLoader } = {}) {
  useDocumentTitle('Settings');
  const { settings, loading, settingsError, error, saveStatus, loadSettings, handleSave } =
    useSettingsData();
  const entry = useTabRingEntry();
  const [tab, setTab] = useState<SettingsTab>(entry === 'last' ? 'about' : 'general');
  const [version, setVersion] = useState(APP_VERSION);

  // Key presses can come faster than renders; the ring reads the tab from here.
  const currentTab = useRef(tab);
  const choose = (next: SettingsTab) => {
    currentTab.current = next;
    setTab(next);
  };

  useEffect(() => {
    let shown = true;
    getAppVersion().then(
      (answer) => {
        if (shown && answer !== '') setVersion(answer);
      },
      () => {
        // The declared version stays.
      },
    );
    return () => {
      shown = false;
    };
  }, []);

  useTabRingStep((direction: RingDirection) => {
    const index = SETTINGS_TABS.findIndex((t) => t.id === currentTab.current) + direction;
    const next = SETTINGS_TABS[index];
    if (next === undefined) return false;
    choose(next.id);
    return true;
  });

  const bindings: ShortcutBinding[] = [
    { id: 'tab-1', keys: '1', action: () => choose('general') },
    { id: 'tab-2', keys: '2', action: () => choose('files') },
    { id: 'tab-3', keys: '3', action: () => choose('storage') },
    { id: 'tab-5', keys: '5', action: () => choose('about') },
    { id: 'save-settings', keys: 'Ctrl+S', action: () => void handleSave() },
  ];
  useKeyboardShortcuts(bindings);

  return (
    <section className="page-enter settings-view" aria-labelledby="view-heading">
      <header className="settings-header">
        <h2 id="view-heading">Settings</h2>
        <Button
          shortcutHint="Ctrl+S"
          loading={loading}
          disabled={settings === null}
          onClick={() => void handleSave()}
        >
          Save Settings
        </Button>
      </header>
      {saveStatus !== null && (
        <p className="settings-success-box" role="status">
          {saveStatus}
        </p>
      )}
      {error !== null && (
        <p className="settings-danger" role="alert">
          {error}
        </p>
      )}
      {settingsError !== null && settings !== null && (
        <div className="settings-alert" role="alert">
          <span>{settingsError} Showing previously loaded settings; your edits are retained.</span>
          <Button variant="secondary" size="sm" disabled={loading} onClick={loadSettings}>
            Try Again
          </Button>
        </div>
      )}
      <div
        className="settings-tabs"
        role="tablist"
        aria-label="Settings"
        onKeyDown={(event) => {
          const step = event.key === 'ArrowRight' ? 1 : event.key === 'ArrowLeft' ? -1 : 0;
          const next = SETTINGS_TABS[SETTINGS_TABS.findIndex((t) => t.id === tab) + step];
          if (step === 0 || next === undefined) return;
          event.preventDefault();
          choose(next.id);
          document.getElementById(`settings-tab-${next.id}`)?.focus();
        }}
      >
        {SETTINGS_TABS.map((t) => (
          <button
            key={t.id}
            type="button"
            role="tab"
            id={`settings-tab-${t.id}`}
            aria-selected={tab === t.id}
            aria-controls={`settings-panel-${t.id}`}
            tabIndex={tab === t.id ? 0 : -1}
            className={clsx('settings-tab', tab === t.id && 'selected')}
            data-label={t.label}
            onClick={() => choose(t.id)}
          >
            {t.label}
          </button>
        ))}
      </div>
      <div
        role="tabpanel"
        id={`settings-panel-${tab}`}
        aria-labelledby={`settings-tab-${tab}`}
        className="settings-panel"
      >
        {tab === 'general' && (
          <SettingsPanelGate>{(shown) => <GeneralPanel settings={shown} />}</SettingsPanelGate>
        )}
        {tab === 'files' && (
          <SettingsPanelGate>{(shown) => <FilesPanel settings={shown} />}</SettingsPanelGate>
        )}
        {tab === 'storage' && (
          <SettingsPanelGate>{(shown) => <StoragePanel settings={shown} />}</SettingsPanelGate>
        )}
        {tab === 'about' && (
          <AboutPanel version={version} {...(loadNotices ? { loadNotices } : {})} />
        )}
      </div>
    </section>
  );
}
