import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { formatTimestamp } from '../format';
import type { SnapshotData } from '../history/SnapshotData';
import { NODE_DESCRIPTION } from '../graph/GraphViewer';
import { installCanvasDom } from '../testing/canvasDom';
import { deferred } from '../testing/fakeBridge';
import { installFakeHistory, SEED_START, seeds, workbookKey } from '../testing/fakeHistory';
import { settle, showHistoryView } from '../testing/renderHistory';
import { renderWithSnapshotData } from '../testing/snapshotDataStub';
import { GraphView } from './GraphView';

const T = SEED_START;
const BUDGET_PATH = '/home/ana/Budget.xlsx';
const BUDGET = workbookKey(BUDGET_PATH);

const showGraph = () => showHistoryView(<GraphView />, '/graph');

// A node card by its note. A plain selector: role queries over a canvas of
// cards are slow in jsdom; the card's role is checked once, below.
function card(message: string): HTMLElement {
  const found = [...document.querySelectorAll<HTMLElement>('.react-flow__node')].find((node) =>
    node.getAttribute('aria-label')?.startsWith(`${message}, `),
  );
  if (found === undefined) throw new Error(`no card for "${message}"`);
  return found;
}
const menuItems = () =>
  within(screen.getByRole('menu'))
    .getAllByRole('menuitem')
    .map((item) => item.textContent);

beforeEach(() => installCanvasDom());
afterEach(() => vi.unstubAllGlobals());

describe('the Graph', () => {
  it('names the window and draws each snapshot as a card with its state and time', async () => {
    const history = installFakeHistory();
    history.addWorkbook(BUDGET_PATH, [
      { timestamp: T, message: 'First' },
      { timestamp: T + 60, message: 'Second', state: 'archived' },
    ]);
    await showGraph();
    expect(document.title).toBe('Graph — MORVEK');
    expect(screen.getByRole('button', { name: /^First, / })).toBe(card('First'));
    expect(card('First')).toHaveAccessibleName(`First, Active, ${formatTimestamp(T)}`);
    expect(card('Second')).toHaveAccessibleName(`Second, Archived, ${formatTimestamp(T + 60)}`);
    expect(card('First')).toHaveAttribute('aria-haspopup', 'menu');
    expect(card('First')).toHaveAttribute('aria-pressed', 'false');
    expect(card('First')).toHaveAccessibleDescription(NODE_DESCRIPTION);
    expect(screen.getByRole('group', { name: 'Snapshot graph' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Reset graph view' })).toHaveTextContent('↺');
  });
});

describe('the Graph’s snapshot menu', () => {
  it('opens from the keyboard on a node, moves with arrows and letters, and gives the focus back', async () => {
    const history = installFakeHistory();
    history.addWorkbook(BUDGET_PATH, seeds(2));
    const { data } = await showGraph();
    const node = card('Snapshot 1');
    act(() => node.focus());
    fireEvent.keyDown(node, { key: 'F10', shiftKey: true });
    const menu = screen.getByRole('menu', { name: 'Snapshot actions: Snapshot 1' });
    expect(menuItems()).toEqual(['Compare', 'Fork from here', 'Revert to this', 'Archive']);
    const item = (name: string) => within(menu).getByRole('menuitem', { name });
    expect(item('Compare')).toHaveFocus();

    const key = (k: string, init: KeyboardEventInit = {}) =>
      fireEvent.keyDown(document.activeElement!, { key: k, ...init });
    for (let i = 0; i < 4; i += 1) key('ArrowDown');
    expect(item('Compare')).toHaveFocus();
    key('ArrowUp');
    expect(item('Archive')).toHaveFocus();
    key('Home');
    expect(item('Compare')).toHaveFocus();
    key('End');
    expect(item('Archive')).toHaveFocus();
    key('r');
    expect(item('Revert to this')).toHaveFocus();
    key('A');
    expect(item('Archive')).toHaveFocus();
    key('a');
    expect(item('Archive')).toHaveFocus();
    // Keys that are page shortcuts elsewhere stay in the menu: N would move
    // the focus to the note, Escape would clear the selection.
    act(() => data().setSelectedSnapshots([data().snapshotsByWorkbook[BUDGET]![1]!.id]));
    key('n');
    expect(item('Archive')).toHaveFocus();
    key('Escape');
    expect(screen.queryByRole('menu')).not.toBeInTheDocument();
    expect(node).toHaveFocus();
    expect(data().selectedSnapshots).toHaveLength(1);

    fireEvent.keyDown(node, { key: 'ContextMenu' });
    expect(screen.getByRole('menu')).toBeInTheDocument();
    fireEvent.keyDown(document.activeElement!, { key: 'Tab' });
    expect(screen.queryByRole('menu')).not.toBeInTheDocument();
    expect(node).toHaveFocus();
  });

  it('forks from a node’s menu and draws the new branch in a lane of its own', async () => {
    let now = T + 3600;
    const history = installFakeHistory({ now: () => now });
    history.addWorkbook(BUDGET_PATH, seeds(3));
    const { data } = await showGraph();
    expect(card('Snapshot 3').style.transform).toBe('translate(424px,0px)');

    fireEvent.contextMenu(card('Snapshot 1'), { clientX: 40, clientY: 50 });
    await userEvent.click(screen.getByRole('menuitem', { name: 'Fork from here' }));
    await waitFor(() => expect(history.bridge.callsOf('fork_snapshot')).toHaveLength(1));
    await settle();
    console.log(
      document.querySelectorAll('.react-flow__node').length,
      data().snapshotsByWorkbook[BUDGET]?.map((r) => r.message),
    );
    const forked = await screen.findByRole('button', {
      name: (name) => name.startsWith('Fork from '),
    });
    expect(forked.style.transform).toBe('translate(636px,112px)');
    expect(document.querySelectorAll('.react-flow__edge')).toHaveLength(3);
    expect(data().snapshotsByWorkbook[BUDGET]).toHaveLength(4);
    now += 1;
  });

  it('keeps Compare usable but disables the other entries while an action runs', async () => {
    const history = installFakeHistory();
    history.addWorkbook(BUDGET_PATH, seeds(2));
    await showGraph();
    const gate = deferred<void>();
    const archive = history.handlers.archive_snapshot!;
    history.bridge.on('archive_snapshot', async (args) => {
      await gate.promise;
      return archive(args);
    });
    fireEvent.contextMenu(card('Snapshot 2'));
    await userEvent.click(screen.getByRole('menuitem', { name: 'Archive' }));
    fireEvent.contextMenu(card('Snapshot 1'));
    const item = (name: string) => screen.getByRole('menuitem', { name });
    expect(item('Compare')).not.toHaveAttribute('aria-disabled');
    for (const name of ['Fork from here', 'Revert to this', 'Archive']) {
      expect(item(name)).toHaveAttribute('aria-disabled', 'true');
      expect(item(name)).not.toBeDisabled();
    }
    // Disabled entries are still reached by the arrows, and choosing one does nothing.
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
    expect(item('Fork from here')).toHaveFocus();
    fireEvent.keyDown(item('Fork from here'), { key: 'Enter' });
    expect(screen.getByRole('menu')).toBeInTheDocument();
    expect(history.bridge.callsOf('fork_snapshot')).toHaveLength(0);
    await act(async () => gate.resolve());
    await settle();
  });

  it('offers an archived snapshot only Unarchive and Delete, and closes when it is filtered out', async () => {
    const history = installFakeHistory();
    history.addWorkbook(BUDGET_PATH, [
      { timestamp: T, message: 'Kept' },
      { timestamp: T + 60, message: 'Old idea', state: 'archived' },
      { timestamp: T + 120, message: 'After' },
    ]);
    await showGraph();
    const node = card('Old idea');
    act(() => node.focus());
    fireEvent.keyDown(node, { key: 'F10', shiftKey: true });
    expect(menuItems()).toEqual(['Unarchive', 'Delete from history']);
    fireEvent.keyDown(document.activeElement!, { key: 'd' });
    expect(screen.getByRole('menuitem', { name: 'Delete from history' })).toHaveFocus();

    await userEvent.click(screen.getByRole('checkbox', { name: 'Exclude Archived' }));
    expect(screen.queryByRole('menu')).not.toBeInTheDocument();
    expect(screen.queryByRole('button', { name: /^Old idea, / })).not.toBeInTheDocument();
    // The child whose only parent was archived is now a root in lane 0.
    expect(card('After').style.transform).toBe('translate(212px,0px)');
  });
});

describe('the Graph’s sections', () => {
  it('selects by click, Enter and the timeline, with the action bar only for one selection', async () => {
    const history = installFakeHistory();
    history.addWorkbook(BUDGET_PATH, seeds(3, 60, T + 600));
    history.addWorkbook('/home/ana/Plan.xlsx', seeds(1));
    const { data } = await showGraph();
    const user = userEvent.setup();
    // A plain click: jsdom's pointer events carry no window for the pan handler.
    fireEvent.click(card('Snapshot 2'));
    expect(card('Snapshot 2')).toHaveAttribute('aria-pressed', 'true');
    expect(screen.getByText('1 selected — pick one more')).toBeInTheDocument();
    const bar = screen.getByText('1 selected:').parentElement!;
    expect(
      within(bar)
        .getAllByRole('button')
        .map((b) => b.textContent),
    ).toEqual(['Save Recovery Copy', 'Fork', 'Revert', 'Archive']);

    act(() => card('Snapshot 3').focus());
    fireEvent.keyDown(card('Snapshot 3'), { key: 'Enter' });
    expect(screen.getByText('2 selected')).toBeInTheDocument();
    // A held key's repeats leave the selection as the first press made it.
    for (const key of ['Enter', ' ']) {
      fireEvent.keyDown(card('Snapshot 3'), { key, repeat: true });
      expect(screen.getByText('2 selected')).toBeInTheDocument();
    }
    expect(screen.getByRole('button', { name: 'Compare' })).toBeInTheDocument();
    expect(screen.queryByText('1 selected:')).not.toBeInTheDocument();

    const timeline = screen.getByRole('toolbar', { name: 'Snapshot timeline' });
    await user.click(within(timeline).getByRole('button', { name: /^3 of 3: Snapshot 3 - / }));
    expect(data().selectedSnapshots).toHaveLength(1);
    expect(within(timeline).getByRole('button', { name: /^3 of 3: / })).toHaveAttribute(
      'aria-pressed',
      'false',
    );
  });

  it('shows notes and file names as text, and a single snapshot on the smallest canvas', async () => {
    const history = installFakeHistory();
    const hostile = '<img src=x onerror=alert(1)>';
    history.addWorkbook(`/home/ana/${hostile}.xlsx`, [
      { timestamp: T, message: `<b>${hostile}</b>` },
    ]);
    await showGraph();
    expect(screen.getByText(`${hostile}.xlsx`)).toBeInTheDocument();
    expect(screen.getByText(`<b>${hostile}</b>`)).toBeInTheDocument();
    expect(document.querySelector('.react-flow__node img, .react-flow__node b')).toBeNull();
    expect(document.querySelector<HTMLElement>('.graph-viewer-canvas')!.style.height).toBe('200px');
  });

  const workbook = {
    id: BUDGET,
    name: 'Budget.xlsx',
    path: BUDGET_PATH,
    snapshot_count: 2,
    latest_timestamp: T,
  };
  it.each<[string, Partial<SnapshotData>, string]>([
    ['still loading', { historyLoading: true }, 'Loading snapshots...'],
    ['not loaded', {}, 'Snapshots could not be loaded. Use Retry history above.'],
  ])('a section %s says so', (_case, state, text) => {
    renderWithSnapshotData(<GraphView />, {
      workbooks: [workbook],
      expandedWorkbooks: [BUDGET],
      ...state,
    });
    expect(screen.getByText(text)).toBeInTheDocument();
    expect(screen.queryByRole('group', { name: 'Snapshot graph' })).not.toBeInTheDocument();
  });

  it('offers a first snapshot when there is no history', async () => {
    const onTake = vi.fn(() => Promise.resolve());
    renderWithSnapshotData(<GraphView />, { historyLoaded: true, handleTakeSnapshot: onTake });
    expect(screen.getByRole('heading', { level: 3, name: 'No snapshots yet' })).toBeInTheDocument();
    expect(screen.queryByLabelText('Exclude Archived')).not.toBeInTheDocument();
    const buttons = screen.getAllByRole('button', { name: 'Take Snapshot' });
    await userEvent.click(buttons[buttons.length - 1]!);
    expect(onTake).toHaveBeenCalledTimes(1);
  });
});

describe('the Graph’s view of a graph', () => {
  const transform = () =>
    document.querySelector<HTMLElement>('.react-flow__viewport')!.style.transform;
  const overview = () => screen.queryByRole('img', { name: /^History overview: / });

  it('centres a single snapshot at zoom 1 and shows no overview', async () => {
    const history = installFakeHistory();
    history.addWorkbook(BUDGET_PATH, seeds(1));
    await showGraph();
    await waitFor(() => expect(transform()).toBe('translate(410px,60px) scale(1)'));
    expect(overview()).not.toBeInTheDocument();
  });

  it('shows a long history at the readable zoom, stays on the node worked on, and resets', async () => {
    let now = T + 3600;
    const history = installFakeHistory({ now: () => now });
    history.addWorkbook(BUDGET_PATH, seeds(30));
    const { data } = await showGraph();
    // The newest node's right side 32 px from the right edge, at zoom 0.8.
    const fitted = `translate(${1000 - 32 - (29 * 212 + 180) * 0.8}px,68px) scale(0.8)`;
    await waitFor(() => expect(transform()).toBe(fitted));
    expect(overview()).toHaveAccessibleName('History overview: 30 snapshots');

    const timeline = screen.getByRole('toolbar', { name: 'Snapshot timeline' });
    fireEvent.click(within(timeline).getByRole('button', { name: /^6 of 30: / }));
    const onSixth = `translate(${500 - (5 * 212 + 90) * 0.8}px,68px) scale(0.8)`;
    await waitFor(() => expect(transform()).toBe(onSixth));
    expect(data().selectedSnapshots).toHaveLength(1);

    // A new snapshot arrives: the view stays on the sixth.
    history.addWorkbook(BUDGET_PATH, [{ timestamp: now, message: 'Newest' }]);
    now += 60;
    await act(() => data().refreshAll());
    await settle();
    expect(data().snapshotsByWorkbook[BUDGET]).toHaveLength(31);
    expect(transform()).toBe(onSixth);

    fireEvent.click(screen.getByRole('button', { name: 'Reset graph view' }));
    await waitFor(() =>
      expect(transform()).toBe(
        `translate(${1000 - 32 - (30 * 212 + 180) * 0.8}px,68px) scale(0.8)`,
      ),
    );
  });

  it('centres on a node zoomed in no further than 1.2', async () => {
    const history = installFakeHistory();
    history.addWorkbook(BUDGET_PATH, seeds(30));
    await showGraph();
    await waitFor(() => expect(transform()).toMatch(/ scale\(0\.8\)$/));
    const zoomIn = screen.getByRole('button', { name: 'Zoom In' });
    // Each press zooms by 1.2; the button turns off at the canvas's largest zoom.
    for (let i = 0; i < 10 && !zoomIn.hasAttribute('disabled'); i += 1) fireEvent.click(zoomIn);
    await waitFor(() => expect(transform()).toMatch(/ scale\(2\)$/));

    const timeline = screen.getByRole('toolbar', { name: 'Snapshot timeline' });
    fireEvent.click(within(timeline).getByRole('button', { name: /^6 of 30: / }));
    await waitFor(() =>
      expect(transform()).toMatch(
        new RegExp(`^translate\\(${500 - (5 * 212 + 90) * 1.2}px,[-\\d.]+px\\) scale\\(1\\.2\\)$`),
      ),
    );
  });
});
