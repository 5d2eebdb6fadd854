import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { MemoryRouter, useLocation } from 'react-router';
import { describe, expect, it, vi } from 'vitest';
import { SnapshotDataProvider } from '../history/SnapshotData';
import { AppShell } from './AppShell';
import { useTabRingEntry, useTabRingStep } from './TabRing';

// A Settings view with three tabs of its own, as the ring sees it.
function TabbedSettings() {
  const entry = useTabRingEntry();
  const [tab, setTab] = useState(entry === 'last' ? 2 : 0);
  useTabRingStep((direction) => {
    const next = tab + direction;
    if (next < 0 || next > 2) return false;
    setTab(next);
    return true;
  });
  return (
    <p>
      entry {entry ?? 'none'}, tab {tab}
    </p>
  );
}

vi.mock('../views', () => {
  const Plain = ({ name }: { name: string }) => <p>{name} view</p>;
  return {
    DashboardView: () => <Plain name="Dashboard" />,
    ListView: () => <Plain name="List" />,
    GraphView: () => <Plain name="Graph" />,
    DiffView: () => <Plain name="Diff" />,
    SettingsView: () => <TabbedSettings />,
  };
});

function Location() {
  return <output aria-label="location">{useLocation().pathname}</output>;
}

function renderShell(path: string) {
  render(
    <MemoryRouter initialEntries={[path]}>
      <SnapshotDataProvider>
        <AppShell />
      </SnapshotDataProvider>
      <Location />
    </MemoryRouter>,
  );
}

const ring = (key: 'PageDown' | 'PageUp') =>
  act(() => {
    fireEvent.keyDown(document.body, { key, ctrlKey: true });
  });
const location = () => screen.getByRole('status', { name: 'location' }).textContent;

describe('the tab ring', () => {
  it('enters a view from its last stop when moving backwards, from its first when moving forwards', () => {
    renderShell('/dashboard');
    ring('PageUp');
    expect(location()).toBe('/settings');
    expect(screen.getByText('entry last, tab 2')).toBeInTheDocument();

    ring('PageUp');
    ring('PageUp');
    expect(screen.getByText('entry last, tab 0')).toBeInTheDocument();
    ring('PageUp');
    expect(location()).toBe('/diff');

    ring('PageDown');
    expect(screen.getByText('entry first, tab 0')).toBeInTheDocument();
  });

  it('lets the view move through its own stops before leaving it', () => {
    renderShell('/settings');
    expect(screen.getByText('entry none, tab 0')).toBeInTheDocument();
    ring('PageDown');
    ring('PageDown');
    expect(screen.getByText('entry none, tab 2')).toBeInTheDocument();
    ring('PageDown');
    expect(location()).toBe('/dashboard');
    expect(screen.getByText('Dashboard view')).toBeInTheDocument();
  });

  it('forgets the entry side after the next change of location', () => {
    renderShell('/dashboard');
    ring('PageUp');
    act(() => {
      fireEvent.keyDown(document.body, { key: 'g' });
      fireEvent.keyDown(document.body, { key: 'l' });
    });
    act(() => {
      fireEvent.keyDown(document.body, { key: 'g' });
      fireEvent.keyDown(document.body, { key: 's' });
    });
    expect(screen.getByText('entry none, tab 0')).toBeInTheDocument();
  });
});
