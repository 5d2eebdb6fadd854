// Renders the Settings view as the shell does: inside the settings holder,
// which stays while the route changes, and the tab ring.
import { act, render, screen } from '@testing-library/react';
import { Link, MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { TabRingProvider, type TabRing } from '../shell/TabRing';
import { SettingsDataProvider } from '../settings/SettingsDataProvider';
import { SettingsView } from '../settings/SettingsView';

const loadNotices = () => Promise.resolve('# Third-Party Notices\n\nNone here.');

function Frame({ ring }: { ring: TabRing }) {
  const location = useLocation();
  return (
    <TabRingProvider ring={ring}>
      <SettingsDataProvider active={location.pathname === '/settings'}>
        <nav>
          <Link to="/">Go to List</Link>
          <Link to="/settings">Go to Settings</Link>
        </nav>
        <Routes>
          <Route path="/settings" element={<SettingsView loadNotices={loadNotices} />} />
          <Route path="*" element={<p>Another view</p>} />
        </Routes>
      </SettingsDataProvider>
    </TabRingProvider>
  );
}

export function renderSettings(path = '/settings', ring: TabRing = { step: null, entry: null }) {
  return {
    ...render(
      <MemoryRouter initialEntries={[path]}>
        <Frame ring={ring} />
      </MemoryRouter>,
    ),
    ring,
  };
}

/** Lets answers already on their way arrive. */
export const settle = () =>
  act(async () => {
    for (let i = 0; i < 10; i += 1) await Promise.resolve();
  });

export const tab = (name: string) => screen.getByRole('tab', { name });
