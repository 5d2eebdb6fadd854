import { act, fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { MemoryRouter, useLocation } from 'react-router';
import { describe, expect, it, vi } from 'vitest';
import { formatTimestamp } from '../format';
import type { SnapshotData } from '../history/SnapshotData';
import { installFakeBridge, type FakeHandler } from '../testing/fakeBridge';
import { captureErrors } from '../testing/fakeHistory';
import { StubSnapshotDataProvider } from '../testing/snapshotDataStub';
import { THEME_STORAGE_KEY } from '../theme';
import { AppShell } from './AppShell';
import { ACTIVE_VIEW_KEY } from './routes';

function Location() {
  const location = useLocation();
  return <output aria-label="location">{location.pathname + location.search}</output>;
}

function renderShell(
  path = '/',
  data: Partial<SnapshotData> = { actionsBusy: false, comparePath: null },
  // By default the capture-error notice waits for a subscription that never
  // completes: most tests here are about the frame alone.
  backend: Record<string, FakeHandler> = { 'plugin:event|listen': () => new Promise(() => {}) },
) {
  installFakeBridge(backend);
  const view = (value: Partial<SnapshotData>) => (
    <MemoryRouter initialEntries={[path]}>
      <StubSnapshotDataProvider value={value}>
        <AppShell />
      </StubSnapshotDataProvider>
      <Location />
    </MemoryRouter>
  );
  const result = render(view(data));
  return { ...result, update: (value: Partial<SnapshotData>) => result.rerender(view(value)) };
}

const location = () => screen.getByRole('status', { name: 'location' }).textContent;
const key = (k: string, init: KeyboardEventInit = {}) =>
  act(() => {
    fireEvent.keyDown(document.activeElement ?? document.body, { key: k, ...init });
  });
const COMPARE = '/diff?a=older-id&b=newer-id';

describe('the header', () => {
  it('links the five views with their shortcuts, marking the current one', () => {
    renderShell('/graph');
    const nav = screen.getByRole('navigation', { name: 'Main navigation' });
    const links = within(nav).getAllByRole('link');
    expect(links.map((link) => [link.textContent, link.getAttribute('title')])).toEqual([
      ['Dashboard', 'Dashboard (G then D)'],
      ['List', 'List (G then L)'],
      ['Graph', 'Graph (G then G)'],
      ['Diff', 'Diff (G then F)'],
      ['Settings', 'Settings (G then S)'],
    ]);
    expect(within(nav).getByRole('link', { name: 'Graph' })).toHaveClass('active');
    expect(
      within(nav)
        .getAllByRole('link')
        .filter((l) => l.classList.contains('active')),
    ).toHaveLength(1);
    expect(screen.getByRole('heading', { level: 1, name: 'MORVEK' })).toBeInTheDocument();
  });

  it.each([
    [null, '/diff'],
    [COMPARE, COMPARE],
  ])('with compare path %s the Diff link leads to %s', async (comparePath, target) => {
    renderShell('/', { actionsBusy: false, comparePath });
    await userEvent.click(screen.getByRole('link', { name: 'Diff' }));
    expect(location()).toBe(target);
    expect(document.title).toBe('Diff — MORVEK');
  });

  it('cycles the theme from the toggle: light, dark, then the system', async () => {
    window.localStorage.setItem(THEME_STORAGE_KEY, 'light');
    renderShell();
    const toggle = screen.getByRole('button', { name: 'Light mode' });
    expect(toggle).toHaveTextContent('☀');
    expect(toggle).toHaveAttribute('title', 'Light mode (Ctrl+Shift+T)');

    await userEvent.click(toggle);
    expect(window.localStorage.getItem(THEME_STORAGE_KEY)).toBe('dark');
    expect(screen.getByRole('button', { name: 'Dark mode' })).toHaveTextContent('☾');
    expect(document.documentElement).toHaveClass('dark');

    await userEvent.click(screen.getByRole('button', { name: 'Dark mode' }));
    expect(window.localStorage.getItem(THEME_STORAGE_KEY)).toBeNull();
    expect(screen.getByRole('button', { name: 'System theme' })).toHaveTextContent('◐');
  });

  it('follows a theme change made with Ctrl+Shift+T', () => {
    renderShell();
    key('T', { ctrlKey: true, shiftKey: true });
    expect(screen.getByRole('button', { name: 'Light mode' })).toBeInTheDocument();
  });
});

describe('routes and the remembered view', () => {
  it.each([
    ['/dashboard', 'Dashboard — MORVEK'],
    ['/', 'List — MORVEK'],
    ['/graph', 'Graph — MORVEK'],
    ['/diff', 'Diff — MORVEK'],
    ['/settings', 'Settings — MORVEK'],
  ])('%s shows its view and names the window %s', (path, title) => {
    renderShell(path);
    expect(document.title).toBe(title);
    expect(window.localStorage.getItem(ACTIVE_VIEW_KEY)).toBe(path);
  });

  it.each(['/nowhere', '/dashboard/', '/settings/', '/graph//', '/Diff'])(
    'replaces %s, which is none of the five paths, by the List',
    (path) => {
      window.localStorage.setItem(ACTIVE_VIEW_KEY, '/graph');
      renderShell(path);
      expect(location()).toBe('/');
      expect(screen.getByRole('heading', { level: 2, name: 'List' })).toBeInTheDocument();
      expect(screen.getByRole('link', { name: 'List' })).toHaveAttribute('aria-current', 'page');
      expect(window.localStorage.getItem(ACTIVE_VIEW_KEY)).toBe('/');
      key('ArrowLeft', { altKey: true });
      expect(location()).toBe('/');
    },
  );

  it('reopens the last view in place of the List, without a way back to the List', () => {
    window.localStorage.setItem(ACTIVE_VIEW_KEY, '/graph');
    renderShell('/');
    expect(location()).toBe('/graph');
    expect(document.title).toBe('Graph — MORVEK');
    key('ArrowLeft', { altKey: true });
    expect(location()).toBe('/graph');
  });

  it.each([
    ['a stored value with a query', '/', '/diff?a=1', '/'],
    ['a stored value outside the views', '/', '/other', '/'],
    ['a stored List', '/', '/', '/'],
    ['an opening at another view', '/settings', '/graph', '/settings'],
    ['an opening at the List with a query', '/?x=1', '/graph', '/?x=1'],
  ])('stays put for %s', (_case, path, stored, expected) => {
    window.localStorage.setItem(ACTIVE_VIEW_KEY, stored);
    renderShell(path);
    expect(location()).toBe(expected);
  });

  it('leaves an address the page went to before the last view was reopened', () => {
    window.localStorage.setItem(ACTIVE_VIEW_KEY, '/graph');
    // The router still shows the List; the page's address is already another.
    window.history.pushState({}, '', '/diff?a=1&b=2');
    try {
      renderShell('/');
      expect(location()).toBe('/');
    } finally {
      window.history.replaceState({}, '', '/');
    }
  });

  it('keeps working when storage cannot be used', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('denied');
    });
    renderShell('/');
    expect(location()).toBe('/');
  });
});

describe('keyboard navigation', () => {
  it.each([
    ['d', '/dashboard'],
    ['l', '/'],
    ['g', '/graph'],
    ['f', '/diff'],
    ['s', '/settings'],
  ])('G then %s goes to %s', (second, target) => {
    renderShell('/settings');
    key('g');
    key(second);
    expect(location()).toBe(target);
  });

  it('G then F opens the comparison of the selected pair', () => {
    renderShell('/', { actionsBusy: false, comparePath: COMPARE });
    key('g');
    key('f');
    expect(location()).toBe(COMPARE);
  });

  it.each([
    ['/dashboard', { key: 'PageUp', ctrlKey: true }, '/settings'],
    ['/', { key: 'Tab', ctrlKey: true }, '/graph'],
    ['/', { key: 'Unidentified', code: 'Tab', ctrlKey: true, shiftKey: true }, '/dashboard'],
    ['/nowhere', { key: 'PageDown', ctrlKey: true }, '/graph'],
  ])('the ring moves from %s with %o to %s', (start, init, target) => {
    renderShell(start);
    key(init.key, init);
    expect(location()).toBe(target);
  });

  it('the ring steps through the Settings tabs before it wraps, and enters Settings backwards at About', () => {
    renderShell('/settings');
    const selected = () =>
      within(screen.getByRole('tablist', { name: 'Settings' })).getByRole('tab', { selected: true })
        .textContent;
    expect(selected()).toBe('General');
    for (const name of ['Files', 'Storage', 'About']) {
      key('PageDown', { ctrlKey: true });
      expect([location(), selected()]).toEqual(['/settings', name]);
    }
    key('PageDown', { ctrlKey: true });
    expect(location()).toBe('/dashboard');
    key('PageUp', { ctrlKey: true });
    expect([location(), selected()]).toEqual(['/settings', 'About']);
  });

  it('the ring starts from where the page is going when keys follow each other at once', async () => {
    renderShell('/');
    const raw = (init: KeyboardEventInit) =>
      document.body.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, ...init }));
    const actEnvironment = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
    actEnvironment.IS_REACT_ACT_ENVIRONMENT = false;
    try {
      raw({ key: 'g' });
      raw({ key: 's' });
      raw({ key: 'PageDown', ctrlKey: true });
      await vi.waitFor(() => expect(location()).toBe('/dashboard'));
    } finally {
      actEnvironment.IS_REACT_ACT_ENVIRONMENT = true;
    }
  });

  it('the ring enters Diff with the selected pair', () => {
    renderShell('/graph', { actionsBusy: false, comparePath: COMPARE });
    key('PageDown', { ctrlKey: true });
    expect(location()).toBe(COMPARE);
  });

  it('steps back and forward through the page history', () => {
    renderShell('/');
    key('g');
    key('s');
    key('ArrowLeft', { altKey: true });
    expect(location()).toBe('/');
    key('ArrowRight', { altKey: true });
    expect(location()).toBe('/settings');
  });
});

describe('help and the shortcut overlay', () => {
  it('F1 opens the help, whose button swaps it for the shortcuts', async () => {
    renderShell();
    key('F1');
    expect(screen.getByRole('dialog', { name: 'MORVEK Help' })).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Keyboard shortcuts' }));
    expect(screen.queryByRole('dialog', { name: 'MORVEK Help' })).not.toBeInTheDocument();
    expect(screen.getByRole('dialog', { name: 'Keyboard Shortcuts' })).toBeInTheDocument();
    expect(screen.getByRole('searchbox', { name: 'Search shortcuts' })).toHaveFocus();
  });

  it('the help button opens the help and gives the focus back when it closes', async () => {
    renderShell();
    const help = screen.getByRole('button', { name: 'Help' });
    expect(help).toHaveAttribute('title', 'Help (F1)');
    await userEvent.click(help);
    key('Escape');
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    expect(help).toHaveFocus();
  });

  it('? opens the overlay with every category in two columns, and shortcuts rest meanwhile', () => {
    renderShell('/');
    key('?', { shiftKey: true });
    const overlay = screen.getByRole('dialog', { name: 'Keyboard Shortcuts' });
    expect(overlay).toHaveClass('modal-content-lg');
    expect(within(overlay).getAllByRole('heading', { level: 4 })).toHaveLength(6);
    key('g', {});
    key('d', {});
    expect(location()).toBe('/');
  });
});

describe('the status bar', () => {
  const workbook = (id: string, snapshot_count: number, latest_timestamp: number) => ({
    id,
    name: `${id}.xlsx`,
    path: `/home/ana/${id}.xlsx`,
    snapshot_count,
    latest_timestamp,
  });
  const record = (id: string, timestamp: number, state = 'active') => ({
    id,
    content_hash: 'ab'.repeat(32),
    timestamp,
    message: 'Auto-snapshot',
    parent_ids: [],
    state,
  });
  const bar = () => document.querySelector('.status-bar')!;

  it.each([
    ['no history', {}, null],
    [
      'the newest workbook summary, an automatic capture included',
      { workbooks: [workbook('a', 2, 1_795_000_000), workbook('b', 1, 1_795_000_500)] },
      1_795_000_500,
    ],
    [
      'a loaded snapshot newer than the summaries',
      {
        workbooks: [workbook('a', 2, 1_795_000_000)],
        snapshotsByWorkbook: { a: [record('s1', 1_795_000_000), record('s2', 1_795_000_900)] },
      },
      1_795_000_900,
    ],
    [
      'nothing once every snapshot was deleted',
      { workbooks: [workbook('a', 0, 1_795_000_000)], snapshotsByWorkbook: { a: [] } },
      null,
    ],
  ])('shows %s', (_, data, newest) => {
    renderShell('/', { actionsBusy: false, comparePath: null, ...data });
    if (newest === null) {
      expect(bar()).toHaveTextContent('Ready — Press ? for keyboard shortcuts');
    } else {
      expect(bar()).toHaveTextContent(`Last snapshot: ${formatTimestamp(newest)}`);
      expect(bar().querySelector('[data-status-dot="success"]')).not.toBeNull();
    }
  });

  it('follows the history as it changes, with the running action over it', () => {
    const { update } = renderShell('/', { workbooks: [workbook('a', 1, 1_795_000_000)] });
    expect(bar()).toHaveTextContent(`Last snapshot: ${formatTimestamp(1_795_000_000)}`);

    update({ actionsBusy: true, workbooks: [workbook('a', 1, 1_795_000_000)] });
    expect(bar()).toHaveTextContent('Snapshot operation in progress');
    expect(bar().querySelector('[data-status-dot]')).toBeNull();

    // A capture made by the on-save watcher arrives with the next list load.
    update({ workbooks: [workbook('a', 2, 1_795_003_600)] });
    expect(bar()).toHaveTextContent(`Last snapshot: ${formatTimestamp(1_795_003_600)}`);

    update({ workbooks: [] });
    expect(bar()).toHaveTextContent('Ready — Press ? for keyboard shortcuts');
  });
});

describe('above the view', () => {
  it('shows the capture-error notice, then the action banners, then the view', async () => {
    renderShell(
      '/',
      { pendingAction: 'Archiving snapshot...', actionError: 'Failed to fork: Workbook not found' },
      {
        get_capture_errors: () =>
          captureErrors(4, ['Failed to read workbook: /home/ana/Gone.xlsx']),
      },
    );
    const notice = await screen.findByText('Automatic snapshot was not saved.');
    const banner = screen.getByText('Failed to fork: Workbook not found');
    const heading = screen.getByRole('heading', { level: 2, name: 'List' });
    const follows = (a: Node, b: Node) =>
      Boolean(a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING);
    expect(follows(notice, banner)).toBe(true);
    expect(follows(banner, heading)).toBe(true);
    expect(screen.getByText('Archiving snapshot...')).toHaveAttribute('role', 'status');
  });
});
