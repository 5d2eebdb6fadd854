// Renders screens inside the real shared history state, with a probe that
// hands the test the state as the views see it.
import { act, render, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { MemoryRouter, useLocation } from 'react-router';
import { expect } from 'vitest';
import { useSnapshotData, type SnapshotData } from '../history/SnapshotData';
import { SnapshotDataProvider } from '../history/SnapshotDataProvider';

function Location() {
  const location = useLocation();
  return <output aria-label="location">{location.pathname + location.search}</output>;
}

export function renderWithHistory(children: ReactNode = null, path = '/') {
  const seen: { current: SnapshotData | null } = { current: null };
  function Probe() {
    seen.current = useSnapshotData();
    return null;
  }
  const result = render(
    <MemoryRouter initialEntries={[path]}>
      <SnapshotDataProvider>
        <Probe />
        {children}
      </SnapshotDataProvider>
      <Location />
    </MemoryRouter>,
  );
  return {
    ...result,
    /** The state as of the last render. */
    data: () => seen.current!,
  };
}

/** Lets answers already on their way arrive. */
export const settle = () =>
  act(async () => {
    for (let i = 0; i < 5; i += 1) await Promise.resolve();
  });

/** A history view in the page's frame (main area and status bar), once the history has loaded. */
export async function showHistoryView(view: ReactNode, path = '/') {
  const rendered = renderWithHistory(
    <>
      <main className="app-main">{view}</main>
      <div className="status-bar" />
    </>,
    path,
  );
  await waitFor(() => expect(rendered.data().historyLoaded).toBe(true));
  await settle();
  return rendered;
}
