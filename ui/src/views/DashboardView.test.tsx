import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { formatTimestamp } from '../format';
import type { WorkbookSummary } from '../history/records';
import { installFakeHistory, workbookKey } from '../testing/fakeHistory';
import { renderWithHistory, settle } from '../testing/renderHistory';
import { renderWithSnapshotData } from '../testing/snapshotDataStub';
import { DashboardView, matchWorkbooks, sortWorkbooks } from './DashboardView';

const T = 1_795_000_000;

function summary(id: string, fields: Partial<WorkbookSummary> = {}): WorkbookSummary {
  return { id, name: id, path: null, snapshot_count: 1, latest_timestamp: T, ...fields };
}

const entries = () =>
  within(screen.getByRole('list', { name: 'Workbook histories' }))
    .getAllByRole('listitem')
    .map((item) => item.querySelector('.workbook-label-name')!.textContent);
const term = (name: string) => screen.getByText(name, { selector: 'dt' }).nextElementSibling!;

describe('sorting and matching workbooks', () => {
  it('lists the most recent first, equal times by key', () => {
    const sorted = sortWorkbooks([
      summary('b', { latest_timestamp: T }),
      summary('c', { latest_timestamp: T + 1 }),
      summary('a', { latest_timestamp: T }),
    ]);
    expect(sorted.map((w) => w.id)).toEqual(['c', 'a', 'b']);
  });

  const budget = summary(workbookKey('/home/ana/reports/budget.xlsx'), {
    name: 'budget.xlsx',
    path: '/home/ana/reports/budget.xlsx',
  });
  const legacy = summary('Inventory-2019', { name: 'Stock list', path: null });
  it.each([
    ['  REPORTS ', ['budget.xlsx']],
    ['Budget', ['budget.xlsx']],
    ['stock', ['Stock list']],
    ['inventory-2019', ['Stock list']],
    ['file:v1:', ['budget.xlsx']],
    ['', ['budget.xlsx', 'Stock list']],
    ['   ', ['budget.xlsx', 'Stock list']],
    ['nothing like it', []],
  ])('the search %j finds %j', (search, names) => {
    expect(matchWorkbooks([budget, legacy], search).map((w) => w.name)).toEqual(names);
  });

  it('never matches an absent name or path', () => {
    const bare = summary('key-1', { name: null, path: null });
    expect(matchWorkbooks([bare], 'null')).toEqual([]);
    expect(matchWorkbooks([bare], 'key')).toEqual([bare]);
  });
});

describe('the Dashboard', () => {
  it('sums all history and keeps the totals while searching', async () => {
    const history = installFakeHistory();
    history.addWorkbook('/home/ana/Budget.xlsx', [{ timestamp: T }, { timestamp: T + 60 }]);
    history.addWorkbook('/home/ana/Plan.xlsx', [{ timestamp: T + 600 }]);
    history.addWorkbook(
      '/home/ana/Big.xlsx',
      Array.from({ length: 1200 }, (_, i) => ({ timestamp: T - 10_000 + i })),
    );
    const view = renderWithHistory(<DashboardView />, '/dashboard');
    await waitFor(() => expect(view.data().historyLoaded).toBe(true));
    await settle();
    expect(document.title).toBe('Dashboard — MORVEK');
    expect(term('Workbooks with history')).toHaveTextContent('3');
    expect(term('Snapshots in history')).toHaveTextContent('1,203');
    expect(term('Latest history entry').querySelector('time')).toHaveAttribute(
      'title',
      formatTimestamp(T + 600),
    );
    expect(entries()).toEqual(['Plan.xlsx', 'Budget.xlsx', 'Big.xlsx']);
    expect(screen.getByText('1,200 snapshots')).toBeInTheDocument();
    expect(screen.getByText('1 snapshot')).toBeInTheDocument();

    const search = screen.getByLabelText('Find a workbook');
    expect(search).toHaveAttribute('id', 'workbook-search');
    expect(search).toHaveAttribute('placeholder', 'Name or file location');
    fireEvent.change(search, { target: { value: ' PLAN ' } });
    expect(entries()).toEqual(['Plan.xlsx']);
    expect(term('Workbooks with history')).toHaveTextContent('3');

    fireEvent.change(search, { target: { value: 'zzz' } });
    expect(screen.getByRole('heading', { name: 'No matching workbooks' })).toBeInTheDocument();
    expect(screen.getByText('Try a different name or file location.')).toBeInTheDocument();
    expect(term('Snapshots in history')).toHaveTextContent('1,203');
    await userEvent.click(screen.getByRole('button', { name: 'Clear search' }));
    expect(search).toHaveValue('');
    expect(entries()).toHaveLength(3);
  });

  it('opens a workbook in the List or the Graph, with only that section expanded', async () => {
    const history = installFakeHistory();
    history.addWorkbook('/home/ana/Budget.xlsx', [{ timestamp: T }]);
    history.addWorkbook('/home/ana/Plan.xlsx', [{ timestamp: T + 600 }]);
    const view = renderWithHistory(<DashboardView />, '/dashboard');
    await waitFor(() => expect(view.data().historyLoaded).toBe(true));
    await settle();
    const row = (name: string) =>
      screen.getByText(name, { selector: '.workbook-label-name' }).closest('li')!;
    await userEvent.click(within(row('Budget.xlsx')).getByRole('button', { name: 'Graph' }));
    expect(screen.getByLabelText('location')).toHaveTextContent('/graph');
    expect(view.data().expandedWorkbooks).toEqual([workbookKey('/home/ana/Budget.xlsx')]);
    await userEvent.click(within(row('Plan.xlsx')).getByRole('button', { name: 'View history' }));
    expect(screen.getByLabelText('location')).toHaveTextContent(/^\/$/);
    expect(view.data().expandedWorkbooks).toEqual([workbookKey('/home/ana/Plan.xlsx')]);
  });

  it('shows hostile names as text', async () => {
    const history = installFakeHistory();
    const hostile = '<img src=x onerror=alert(1)>';
    history.addWorkbook(`/home/ana/${hostile}.xlsx`, [{ timestamp: T }]);
    const view = renderWithHistory(<DashboardView />, '/dashboard');
    await waitFor(() => expect(view.data().historyLoaded).toBe(true));
    expect(screen.getByText(`${hostile}.xlsx`)).toBeInTheDocument();
    expect(document.querySelector('img')).toBeNull();
  });

  it('with no history shows zeros, "No snapshots yet" and the way to settings', () => {
    renderWithSnapshotData(<DashboardView />, { historyLoaded: true });
    expect(term('Workbooks with history')).toHaveTextContent('0');
    expect(term('Snapshots in history')).toHaveTextContent('0');
    expect(term('Latest history entry')).toHaveTextContent('No snapshots yet');
    expect(screen.getByRole('heading', { name: 'No snapshot history yet' })).toBeInTheDocument();
    expect(
      screen.getByRole('link', { name: 'Manage files and automatic capture' }),
    ).toHaveAttribute('href', '/settings');
    expect(screen.queryByLabelText('Find a workbook')).not.toBeInTheDocument();
  });

  it('keeps the workbooks loaded before when a reload fails', () => {
    const refreshAll = vi.fn(() => Promise.resolve());
    renderWithSnapshotData(<DashboardView />, {
      historyLoaded: true,
      historyError: 'History could not be loaded.',
      workbooks: [summary('a', { snapshot_count: 4 })],
      refreshAll,
    });
    expect(screen.getByRole('alert')).toHaveTextContent('History could not be loaded.');
    expect(term('Snapshots in history')).toHaveTextContent('4');
    expect(entries()).toEqual(['a']);
    expect(screen.queryByText('No snapshot history yet')).not.toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Refresh history' }));
    expect(refreshAll).toHaveBeenCalledTimes(1);
  });

  it('takes a snapshot on Ctrl+S and moves to the note on N', async () => {
    const history = installFakeHistory({
      settings: { monitored_workbooks: ['/home/ana/Budget.xlsx'] },
    });
    history.addWorkbook('/home/ana/Budget.xlsx', [{ timestamp: T }]);
    const view = renderWithHistory(<DashboardView />, '/dashboard');
    await waitFor(() => expect(view.data().historyLoaded).toBe(true));
    await settle();
    const press = (key: string, init: KeyboardEventInit = {}) =>
      act(() => {
        fireEvent.keyDown(document.body, { key, ...init });
      });

    const note = screen.getByRole('textbox', { name: 'Snapshot note (optional)' });
    expect(note).not.toHaveFocus();
    press('N');
    expect(note).toHaveFocus();

    note.blur();
    press('s', { ctrlKey: true });
    await settle();
    expect(history.bridge.callsOf('create_snapshot')).toEqual([
      { workbookPath: '/home/ana/Budget.xlsx', message: 'Auto-snapshot' },
    ]);
  });

  it('hides the empty-history card while history is loading or failed', () => {
    renderWithSnapshotData(<DashboardView />, { historyLoaded: true, historyLoading: true });
    expect(screen.queryByText('No snapshot history yet')).not.toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Refresh history' })).toBeDisabled();
  });
});
