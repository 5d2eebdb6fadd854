import { act, screen, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { deferred, nativeFailure } from '../testing/fakeBridge';
import { installFakeHistory, workbookKey } from '../testing/fakeHistory';
import { renderWithHistory, settle } from '../testing/renderHistory';
import { HistoryStatus } from './HistoryStatus';
import { EXPANDED_WORKBOOKS_KEY, SELECTED_WORKBOOK_KEY } from './historyStorage';
import { useSnapshotData } from './SnapshotData';

const T = 1_795_000_000;
const BUDGET = workbookKey('/home/ana/Budget.xlsx');
const PLAN = workbookKey('/home/ana/Plan.xlsx');
const OLD = workbookKey('/home/ana/Old.xlsx');

/** Three workbooks, newest activity first: Budget, Plan, Old. */
function threeWorkbooks() {
  const history = installFakeHistory();
  const budget = history.addWorkbook('/home/ana/Budget.xlsx', [
    { timestamp: T + 30 },
    { timestamp: T + 300, state: 'archived' },
    { timestamp: T + 3000 },
  ]);
  const plan = history.addWorkbook('/home/ana/Plan.xlsx', [{ timestamp: T + 20 }]);
  const old = history.addWorkbook('/home/ana/Old.xlsx', [{ timestamp: T + 10 }]);
  return { history, budget, plan, old };
}

function Status() {
  const { historyError, historyLoading, refreshAll } = useSnapshotData();
  return (
    <HistoryStatus
      error={historyError}
      loading={historyLoading}
      onRetry={() => void refreshAll()}
    />
  );
}

// What the history views keep for a reload of the page.
const storedEntries = () =>
  Array.from({ length: sessionStorage.length }, (_, i) => sessionStorage.key(i) ?? '')
    .sort()
    .map((key) => [key, sessionStorage.getItem(key)]);

const loadedFor = (history: ReturnType<typeof installFakeHistory>) =>
  history.bridge.callsOf('get_snapshots').map((args) => args.workbookId);

describe('the first load', () => {
  it.each([
    ['nothing stored', {}, [BUDGET]],
    ['the selected workbook stored', { [SELECTED_WORKBOOK_KEY]: PLAN }, [PLAN]],
    [
      'a selected workbook that is gone',
      { [SELECTED_WORKBOOK_KEY]: 'file:v1:/gone.xlsx' },
      [BUDGET],
    ],
    [
      'an expansion naming a listed workbook',
      {
        [EXPANDED_WORKBOOKS_KEY]: JSON.stringify(['file:v1:/gone.xlsx', OLD]),
        [SELECTED_WORKBOOK_KEY]: PLAN,
      },
      [OLD],
    ],
  ])('with %s expands %j', async (_case, stored: Record<string, string>, expanded) => {
    for (const [key, value] of Object.entries(stored)) window.sessionStorage.setItem(key, value);
    const { history } = threeWorkbooks();
    const { data } = renderWithHistory();
    await waitFor(() => expect(data().historyLoaded).toBe(true));
    await settle();
    expect(data().expandedWorkbooks).toEqual(expanded);
    expect(loadedFor(history)).toEqual(expanded);
    expect(JSON.parse(window.sessionStorage.getItem(EXPANDED_WORKBOOKS_KEY)!)).toEqual(expanded);
  });

  it.each([['{"a":1}'], ['not json'], ['[1, null]']])(
    'reads a stored expansion of %s as empty',
    async (stored) => {
      window.sessionStorage.setItem(EXPANDED_WORKBOOKS_KEY, stored);
      threeWorkbooks();
      const { data } = renderWithHistory();
      await waitFor(() => expect(data().expandedWorkbooks).toEqual([BUDGET]));
    },
  );

  it('runs as soon as the change subscription is in place, and the timer never fires', async () => {
    vi.useFakeTimers();
    const { history } = threeWorkbooks();
    const listening = deferred<number>();
    history.bridge.on('plugin:event|listen', () => listening.promise);
    renderWithHistory();
    await act(() => vi.advanceTimersByTimeAsync(500));
    expect(history.bridge.callsOf('list_workbooks')).toHaveLength(0);
    await act(async () => listening.resolve(1));
    expect(history.bridge.callsOf('list_workbooks')).toHaveLength(1);
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(history.bridge.callsOf('list_workbooks')).toHaveLength(1);
  });

  it('runs at 1 s when the subscription is slower, and once more when it is in place', async () => {
    vi.useFakeTimers();
    const { history } = threeWorkbooks();
    const listening = deferred<number>();
    history.bridge.on('plugin:event|listen', () => listening.promise);
    renderWithHistory();
    await act(() => vi.advanceTimersByTimeAsync(999));
    expect(history.bridge.callsOf('list_workbooks')).toHaveLength(0);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(history.bridge.callsOf('list_workbooks')).toHaveLength(1);
    await act(async () => listening.resolve(1));
    expect(history.bridge.callsOf('list_workbooks')).toHaveLength(2);
  });
});

describe('reloading', () => {
  it('reloads the list and every loaded workbook when the native side announces a change', async () => {
    const { history } = threeWorkbooks();
    const { data } = renderWithHistory();
    await waitFor(() => expect(data().snapshotsByWorkbook[BUDGET]).toHaveLength(3));
    await act(() => data().toggleWorkbook(PLAN));
    history.addWorkbook('/home/ana/Budget.xlsx', [{ timestamp: T + 4000 }]);
    act(() => history.bridge.emit('snapshots-updated', null));
    await waitFor(() => expect(data().snapshotsByWorkbook[BUDGET]).toHaveLength(4));
    expect(history.bridge.callsOf('list_workbooks')).toHaveLength(2);
    expect(loadedFor(history)).toEqual([BUDGET, PLAN, BUDGET, PLAN]);
  });

  it('keeps the loaded history when a reload times out, and says so', async () => {
    vi.useFakeTimers();
    const { history } = threeWorkbooks();
    const { data } = renderWithHistory(<Status />);
    await settle();
    expect(data().snapshotsByWorkbook[BUDGET]).toHaveLength(3);

    history.bridge.on('list_workbooks', () => new Promise(() => {}));
    act(() => history.bridge.emit('snapshots-updated'));
    expect(screen.getByText('Loading history…').closest('[role="status"]')).not.toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(15_000));

    expect(screen.getByRole('alert')).toHaveTextContent(
      'Failed to load workbook history: Error: History request timed out. Try again. Previously loaded history may be out of date.',
    );
    expect(data().workbooks).toHaveLength(3);
    expect(data().snapshotsByWorkbook[BUDGET]).toHaveLength(3);

    history.bridge.on('list_workbooks', history.handlers.list_workbooks!);
    await act(async () => screen.getByRole('button', { name: 'Retry history' }).click());
    await settle();
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
  });

  it('reports each workbook’s failed load on its own', async () => {
    const { history } = threeWorkbooks();
    history.bridge.on('get_snapshots', (args) =>
      args.workbookId === PLAN
        ? nativeFailure('History lock poisoned')
        : history.handlers.get_snapshots!(args),
    );
    const { data } = renderWithHistory(<Status />);
    await waitFor(() => expect(data().snapshotsByWorkbook[BUDGET]).toHaveLength(3));
    await act(() => data().toggleWorkbook(PLAN));
    expect(screen.getByRole('alert')).toHaveTextContent(
      `Failed to load snapshots (${PLAN}): History lock poisoned Previously loaded history may be out of date.`,
    );
    expect(data().snapshotsByWorkbook[PLAN]).toBeUndefined();
  });

  it('drops a workbook that left the history, and never applies its late snapshots', async () => {
    const { history } = threeWorkbooks();
    const { data } = renderWithHistory();
    await waitFor(() => expect(data().snapshotsByWorkbook[BUDGET]).toBeDefined());
    await act(() => data().toggleWorkbook(PLAN));

    const late = deferred<unknown>();
    history.bridge.on('get_snapshots', (args) =>
      args.workbookId === PLAN ? late.promise : history.handlers.get_snapshots!(args),
    );
    act(() => {
      void data().loadSnapshots(PLAN);
    });
    history.removeWorkbook(PLAN);
    await act(() => data().refreshAll());
    expect(data().workbooks.map((w) => w.id)).toEqual([BUDGET, OLD]);
    expect(data().snapshotsByWorkbook[PLAN]).toBeUndefined();

    await act(async () => late.resolve([]));
    expect(data().snapshotsByWorkbook[PLAN]).toBeUndefined();
    expect(data().historyLoading).toBe(false);
    expect(data().historyError).toBeNull();
  });

  it('lets the newest request win when answers arrive out of order', async () => {
    const { history } = threeWorkbooks();
    const { data } = renderWithHistory();
    await waitFor(() => expect(data().historyLoaded).toBe(true));
    const slow = deferred<unknown>();
    history.bridge.on('list_workbooks', () => slow.promise);
    let first!: Promise<void>;
    act(() => {
      first = data().refreshAll();
    });
    history.bridge.on('list_workbooks', history.handlers.list_workbooks!);
    history.removeWorkbook(OLD);
    await act(() => data().refreshAll());
    await act(async () => {
      slow.resolve([]);
      await first;
    });
    expect(data().workbooks.map((w) => w.id)).toEqual([BUDGET, PLAN]);
  });

  it('still expands what was asked for when the list cannot be read', async () => {
    const { history } = threeWorkbooks();
    const { data } = renderWithHistory();
    await waitFor(() => expect(data().historyLoaded).toBe(true));
    history.bridge.on('list_workbooks', () => nativeFailure('History lock poisoned'));
    await act(() => data().refreshAll([OLD]));
    expect(data().expandedWorkbooks).toEqual([BUDGET, OLD]);
    expect(data().snapshotsByWorkbook[OLD]).toHaveLength(1);
  });

  it('stops listening and applies nothing once it has ended', async () => {
    const { history } = threeWorkbooks();
    const { data, unmount } = renderWithHistory();
    await waitFor(() => expect(data().historyLoaded).toBe(true));
    const listed = data().workbooks;
    const late = deferred<unknown>();
    history.bridge.on('list_workbooks', () => late.promise);
    act(() => {
      void data().refreshAll([PLAN]);
    });
    const stored = storedEntries();
    unmount();
    await settle();
    const calls = history.bridge.calls.length;
    expect(history.bridge.listenerCount('snapshots-updated')).toBe(0);
    late.resolve(listed);
    await settle();
    // An answer applied after the end would store the workbooks it opens
    // and go on to load them.
    expect(storedEntries()).toEqual(stored);
    expect(history.bridge.calls).toHaveLength(calls);
  });
});

describe('selection', () => {
  async function loaded() {
    const setup = threeWorkbooks();
    const view = renderWithHistory();
    await waitFor(() => expect(view.data().snapshotsByWorkbook[BUDGET]).toHaveLength(3));
    return { ...setup, ...view };
  }

  it('keeps a pair for graph picks and any number for list picks', async () => {
    const { data, budget } = await loaded();
    const [a, b, c] = budget as [string, string, string];
    for (const id of [a, b, c]) act(() => data().handleSnapshotSelect(id));
    expect(data().selectedSnapshots).toEqual([b, c]);
    act(() => data().handleSnapshotSelect(c));
    expect(data().selectedSnapshots).toEqual([b]);

    act(() => data().setSelectedSnapshots([]));
    for (const id of [a, b, c]) act(() => data().toggleSnapshotSelection(id));
    expect(data().selectedSnapshots).toEqual([a, b, c]);
  });

  it('selects all filtered snapshots of a workbook, then unselects them', async () => {
    const { data, budget } = await loaded();
    const [a, archived, c] = budget as [string, string, string];
    act(() => data().toggleSnapshotSelection(c));
    await act(() => data().handleSelectAll(BUDGET));
    expect(data().selectedSnapshots).toEqual([c, a, archived]);
    await act(() => data().handleSelectAll(BUDGET));
    expect(data().selectedSnapshots).toEqual([]);

    act(() => data().toggleSnapshotSelection(archived));
    act(() => data().setExcludeArchived(true));
    expect(data().selectedSnapshots).toEqual([]);
    await act(() => data().handleSelectAll(BUDGET));
    expect(data().selectedSnapshots).toEqual([a, c]);
    act(() => data().setExcludeArchived(false));
    expect(data().selectedSnapshots).toEqual([a, c]);
    await act(() => data().handleSelectAll(BUDGET));
    expect(data().selectedSnapshots).toEqual([a, c, archived]);
  });

  it('loads a workbook first when its checkbox is used before it was opened', async () => {
    const { data, plan } = await loaded();
    await act(() => data().handleSelectAll(PLAN));
    expect(data().selectedSnapshots).toEqual(plan);
  });

  it('compares the selected pair older first', async () => {
    const { data, budget, plan } = await loaded();
    await act(() => data().toggleWorkbook(PLAN));
    act(() => data().toggleSnapshotSelection(budget[2]!));
    act(() => data().toggleSnapshotSelection(plan[0]!));
    expect(data().comparePath).toBe(`/diff?a=${plan[0]}&b=${budget[2]}`);
    act(() => data().handleCompare());
    expect(screen.getByRole('status', { name: 'location' })).toHaveTextContent(
      `/diff?a=${plan[0]}&b=${budget[2]}`,
    );
  });

  it('opens one workbook alone, clearing the selection and the filters', async () => {
    const { data, history, budget } = await loaded();
    act(() => {
      data().toggleSnapshotSelection(budget[0]!);
      data().setExcludeArchived(true);
      data().setDateFrom('2026-01-01');
    });
    act(() => data().openWorkbookHistory(PLAN, '/graph'));
    await settle();
    expect(data().expandedWorkbooks).toEqual([PLAN]);
    expect(data().selectedSnapshots).toEqual([]);
    expect([data().excludeArchived, data().dateFrom, data().dateTo]).toEqual([false, '', '']);
    expect(window.sessionStorage.getItem(SELECTED_WORKBOOK_KEY)).toBe(PLAN);
    expect(screen.getByRole('status', { name: 'location' })).toHaveTextContent('/graph');
    expect(loadedFor(history)).toContain(PLAN);
  });

  it('gives graph data built once per change of the data or the filters', async () => {
    const { data } = await loaded();
    const first = data().convertToGraphData(BUDGET);
    expect(first.nodes).toHaveLength(3);
    expect(data().convertToGraphData(BUDGET)).toBe(first);
    act(() => data().setExcludeArchived(true));
    expect(data().convertToGraphData(BUDGET).nodes).toHaveLength(2);
  });
});
