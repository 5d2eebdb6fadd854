import { act, fireEvent, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { formatTimestamp } from '../format';
import type { SnapshotData } from '../history/SnapshotData';
import { deferred } from '../testing/fakeBridge';
import { installFakeHistory, SEED_START, seeds, workbookKey } from '../testing/fakeHistory';
import { settle, showHistoryView } from '../testing/renderHistory';
import { renderWithSnapshotData } from '../testing/snapshotDataStub';
import { ListView } from './ListView';

const T = SEED_START;
const DAY = 86_400;
const BUDGET_PATH = '/home/ana/Budget.xlsx';
const BUDGET = workbookKey(BUDGET_PATH);

const showList = (children = <ListView />) => showHistoryView(children);

const row = (message: string) =>
  screen.getByRole('group', { name: (name) => name.startsWith(`${message}, `) });
const rowBox = (message: string) =>
  within(row(message)).getByRole('checkbox', { name: /^Select snapshot for comparison: / });
const selectAll = (name: string) =>
  screen.getByRole('checkbox', { name: `Select all snapshots of ${name}` });
const header = (name: string) =>
  screen.getByRole('button', { name: (text) => text.startsWith(name) });
const press = (key: string, init: KeyboardEventInit = {}) =>
  act(() => {
    fireEvent.keyDown(document.activeElement ?? document.body, { key, ...init });
  });
const visibleMessages = () =>
  screen.queryAllByRole('group').map((group) => group.getAttribute('aria-label')!.split(', ')[0]);

describe('the List', () => {
  it('names the window and lists every workbook with its count, newest activity first', async () => {
    const history = installFakeHistory();
    history.addWorkbook('/home/ana/Old.xlsx', [{ timestamp: T }]);
    history.addWorkbook(BUDGET_PATH, seeds(3, 60, T + DAY));
    history.addWorkbook('Inventory-2019', [{ timestamp: T - DAY }]);
    await showList();
    expect(document.title).toBe('List — MORVEK');
    const headers = screen
      .getAllByRole('button')
      .filter((button) => button.hasAttribute('aria-expanded'))
      .map((button) => button.textContent);
    expect(headers).toEqual([
      'Budget.xlsx/home/ana/Budget.xlsx3 snapshots',
      'Old.xlsx/home/ana/Old.xlsx1 snapshot',
      'Inventory-2019Legacy history (original file location unavailable)1 snapshot',
    ]);
    expect(header('Budget.xlsx')).toHaveAttribute('aria-expanded', 'true');
    expect(visibleMessages()).toEqual(['Snapshot 3', 'Snapshot 2', 'Snapshot 1']);
    expect(row('Snapshot 3')).toHaveAccessibleName(
      `Snapshot 3, active, ${formatTimestamp(T + DAY + 120)}`,
    );
  });

  it('shows hostile file names and notes as the text they are', async () => {
    const history = installFakeHistory();
    const hostile = '<img src=x onerror=alert(1)>';
    history.addWorkbook(`/home/ana/${hostile}.xlsm`, [
      { timestamp: T, message: `<b>${hostile}</b>` },
    ]);
    await showList();
    expect(screen.getByText(`${hostile}.xlsm`)).toBeInTheDocument();
    expect(screen.getByText(`<b>${hostile}</b>`)).toHaveAttribute('title', `<b>${hostile}</b>`);
    expect(document.querySelector('img, b')).toBeNull();
  });

  it('opens and closes sections, each with its own rows and actions', async () => {
    const history = installFakeHistory();
    history.addWorkbook(BUDGET_PATH, [
      { timestamp: T, message: 'Kept' },
      { timestamp: T + 60, message: 'Old idea', state: 'archived' },
    ]);
    history.addWorkbook('/home/ana/Plan.xlsx', [{ timestamp: T - 60, message: 'Plan A' }]);
    await showList();
    const user = userEvent.setup();
    await user.click(header('Plan.xlsx'));
    expect(header('Plan.xlsx')).toHaveAttribute('aria-expanded', 'true');
    expect(visibleMessages()).toEqual(['Old idea', 'Kept', 'Plan A']);

    const names = (message: string) =>
      within(row(message))
        .getAllByRole('button')
        .map((button) => button.textContent);
    expect(names('Kept')).toEqual(['Save Recovery Copy', 'Archive', 'Revert']);
    expect(names('Old idea')).toEqual(['Save Recovery Copy', 'Unarchive', 'Delete']);
    expect(row('Old idea')).toHaveClass('snapshot-card', 'archived');
    expect(within(row('Old idea')).getByText('Archived')).toBeInTheDocument();

    await user.click(header('Budget.xlsx'));
    expect(visibleMessages()).toEqual(['Plan A']);
  });

  it.each([
    [1, '1 selected — pick one more', false],
    [2, '2 selected', true],
    [3, '3 selected — compare needs exactly 2', false],
    [1200, '1,200 selected — compare needs exactly 2', false],
  ])('with %i selected says %s', async (count, text, compare) => {
    const history = installFakeHistory();
    history.addWorkbook('/home/ana/Small.xlsx', seeds(1, 60, T + DAY));
    history.addWorkbook(BUDGET_PATH, seeds(1200));
    const { data } = await showList();
    // Selected through the collapsed section's checkbox: the panel counts
    // the selection, not the rows on screen.
    await act(() => data().handleSelectAll(BUDGET));
    act(() => data().setSelectedSnapshots(data().selectedSnapshots.slice(0, count)));
    expect(screen.getByText(text)).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Compare' }) !== null).toBe(compare);
    const archive = screen.getByRole('button', { name: 'Archive selected' });
    expect(archive).toHaveAttribute(
      'title',
      `Archive ${text.split(' ')[0]} selected active snapshot${count === 1 ? '' : 's'} (Shift+A)`,
    );
    await userEvent.click(screen.getByRole('button', { name: 'Clear' }));
    expect(data().selectedSnapshots).toEqual([]);
    expect(screen.queryByText(text)).not.toBeInTheDocument();
  });

  it('ticks a wholly selected section, and shows the mixed state when one row is not', async () => {
    const history = installFakeHistory();
    history.addWorkbook(BUDGET_PATH, seeds(3));
    await showList();
    const user = userEvent.setup();
    expect(selectAll('Budget.xlsx')).toHaveAttribute('title', 'Select all snapshots of this file');
    await user.click(selectAll('Budget.xlsx'));
    expect(selectAll('Budget.xlsx')).toBeChecked();
    await user.click(rowBox('Snapshot 2'));
    expect(selectAll('Budget.xlsx')).toBePartiallyChecked();
    await user.click(selectAll('Budget.xlsx'));
    expect(selectAll('Budget.xlsx')).toBeChecked();
    await user.click(selectAll('Budget.xlsx'));
    expect(selectAll('Budget.xlsx')).not.toBeChecked();
    expect(selectAll('Budget.xlsx')).not.toBePartiallyChecked();
  });

  it('pages a long section, and a filter starts it afresh at page 1', async () => {
    const history = installFakeHistory();
    // 250 snapshots a day apart, the last on 2026-12-22: 40 are from 2026-11-13 on.
    history.addWorkbook(BUDGET_PATH, seeds(250, DAY, new Date(2026, 3, 17, 12).getTime() / 1000));
    await showList();
    const user = userEvent.setup();
    const pages = () => screen.queryByRole('navigation', { name: 'Budget.xlsx snapshots pages' });
    expect(pages()).toHaveTextContent('Budget.xlsx snapshots: 1–100 of 250');
    await user.click(within(pages()!).getByRole('button', { name: 'Next' }));
    expect(visibleMessages()[0]).toBe('Snapshot 150');

    fireEvent.change(screen.getByLabelText('From date'), { target: { value: '2026-11-13' } });
    expect(pages()).toBeNull();
    expect(visibleMessages()).toHaveLength(40);
    expect(selectAll('Budget.xlsx')).toHaveAttribute(
      'title',
      'Select all snapshots that match the filters',
    );

    await user.click(screen.getByRole('button', { name: 'Clear' }));
    expect(screen.getByLabelText('From date')).toHaveValue('');
    expect(pages()).toHaveTextContent('Budget.xlsx snapshots: 1–100 of 250');
  });

  it('moves the focus to the row’s checkbox on a row click, but not when text was selected', async () => {
    const history = installFakeHistory();
    history.addWorkbook(BUDGET_PATH, seeds(2));
    const { data } = await showList();
    const user = userEvent.setup();
    await user.click(within(row('Snapshot 1')).getByText('Snapshot 1'));
    expect(rowBox('Snapshot 1')).toHaveFocus();
    expect(rowBox('Snapshot 1')).toBeChecked();

    vi.spyOn(window, 'getSelection').mockReturnValue({
      toString: () => 'Snapshot',
    } as Selection);
    await user.click(within(row('Snapshot 2')).getByText('Snapshot 2'));
    expect(rowBox('Snapshot 2')).not.toBeChecked();
    vi.restoreAllMocks();

    await user.click(rowBox('Snapshot 2'));
    expect(data().selectedSnapshots).toHaveLength(2);
  });

  it('acts on its shortcuts', async () => {
    const history = installFakeHistory();
    const ids = history.addWorkbook(BUDGET_PATH, [
      { timestamp: T, message: 'One' },
      { timestamp: T + 60, message: 'Two', state: 'archived' },
    ]);
    const { data } = await showList();
    act(() => data().setSelectedSnapshots([...ids]));

    press('C');
    expect(screen.getByRole('status', { name: 'location' })).toHaveTextContent(
      `/diff?a=${ids[0]}&b=${ids[1]}`,
    );
    press('Escape');
    expect(data().selectedSnapshots).toEqual([]);
    press('A', { ctrlKey: true, shiftKey: true });
    expect(data().excludeArchived).toBe(true);
    press('N');
    expect(screen.getByRole('textbox', { name: 'Snapshot note (optional)' })).toHaveFocus();

    act(() => data().setExcludeArchived(false));
    act(() => data().setSelectedSnapshots([...ids]));
    (document.activeElement as HTMLElement).blur();
    press('A', { shiftKey: true });
    await settle();
    expect(history.bridge.callsOf('set_snapshots_archived')).toEqual([
      { snapshotIds: [ids[0]], archived: true },
    ]);
  });
});

describe('what a section says instead of rows', () => {
  const workbook = {
    id: BUDGET,
    name: 'Budget.xlsx',
    path: BUDGET_PATH,
    snapshot_count: 2,
    latest_timestamp: T,
  };
  it.each<[string, Partial<SnapshotData>, string]>([
    [
      'loaded, filtered to nothing',
      { snapshotsByWorkbook: { [BUDGET]: [] }, filtersActive: true },
      'No snapshots match the current filters',
    ],
    ['loaded and empty', { snapshotsByWorkbook: { [BUDGET]: [] } }, 'No snapshots yet'],
    ['still loading', { historyLoading: true }, 'Loading snapshots...'],
    ['not loaded', {}, 'Snapshots could not be loaded. Use Retry history above.'],
  ])('%s: %s', (_case, state, text) => {
    renderWithSnapshotData(<ListView />, {
      workbooks: [workbook],
      expandedWorkbooks: [BUDGET],
      ...state,
    });
    const section = screen.getByText(text);
    expect(section).toBeInTheDocument();
  });

  it('shows the first steps, without filters, when there is no history', () => {
    const onTake = vi.fn(() => Promise.resolve());
    renderWithSnapshotData(<ListView />, { handleTakeSnapshot: onTake });
    expect(screen.getByRole('heading', { level: 3, name: 'No snapshots yet' })).toBeInTheDocument();
    expect(
      screen.getByText(
        'Open an Excel file to create your first version snapshot and start tracking changes.',
      ),
    ).toBeInTheDocument();
    expect(screen.getAllByRole('listitem').map((item) => item.textContent)).toEqual([
      '1. Open a workbook to take a snapshot',
      '2. Make changes in Excel, then snapshot again',
      '3. Compare versions to see cell-level diffs',
    ]);
    expect(screen.queryByLabelText('From date')).toBeNull();
    const buttons = screen.getAllByRole('button', { name: 'Take Snapshot' });
    expect(buttons).toHaveLength(2);
    fireEvent.click(buttons[1]!);
    expect(onTake).toHaveBeenCalledOnce();
  });

  it('shows nothing in the list area before history has loaded', () => {
    renderWithSnapshotData(<ListView />, {
      historyLoaded: false,
      historyLoading: true,
      loading: true,
    });
    expect(screen.queryByText('No snapshots yet')).toBeNull();
    expect(screen.getByText('Loading history…')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Take Snapshot' })).toBeDisabled();
  });
});

describe('keyboard navigation', () => {
  async function twoWorkbooks() {
    const history = installFakeHistory();
    history.addWorkbook(BUDGET_PATH, seeds(3));
    history.addWorkbook('/home/ana/Plan.xlsx', [{ timestamp: T - DAY, message: 'Plan A' }]);
    return { history, ...(await showList()) };
  }

  it('steps through the stops, held at both ends', async () => {
    await twoWorkbooks();
    press('J');
    expect(selectAll('Budget.xlsx')).toHaveFocus();
    press('K');
    expect(selectAll('Budget.xlsx')).toHaveFocus();
    press('ArrowDown');
    expect(rowBox('Snapshot 3')).toHaveFocus();
    press('ArrowDown', { repeat: true });
    press('J', { repeat: true });
    expect(rowBox('Snapshot 1')).toHaveFocus();
    press('J');
    expect(selectAll('Plan.xlsx')).toHaveFocus();
    press('J');
    expect(selectAll('Plan.xlsx')).toHaveFocus();
    press('Home');
    expect(selectAll('Budget.xlsx')).toHaveFocus();
    press('End');
    expect(selectAll('Plan.xlsx')).toHaveFocus();
    press('ArrowUp');
    expect(rowBox('Snapshot 1')).toHaveFocus();
  });

  it('expands with Right and keeps the focus, then enters; collapses with Left from a row', async () => {
    await twoWorkbooks();
    selectAll('Plan.xlsx').focus();
    press('ArrowRight');
    await settle();
    expect(header('Plan.xlsx')).toHaveAttribute('aria-expanded', 'true');
    expect(selectAll('Plan.xlsx')).toHaveFocus();
    press('L');
    expect(rowBox('Plan A')).toHaveFocus();
    press('H');
    expect(header('Plan.xlsx')).toHaveAttribute('aria-expanded', 'false');
    expect(selectAll('Plan.xlsx')).toHaveFocus();
    press('ArrowLeft');
    expect(header('Plan.xlsx')).toHaveAttribute('aria-expanded', 'false');
  });

  it('toggles with Space as a checkbox does, and leaves keys to a scrolling element', async () => {
    await twoWorkbooks();
    press('J');
    press('J');
    await userEvent.keyboard(' ');
    expect(rowBox('Snapshot 3')).toBeChecked();

    const scroller = document.createElement('div');
    scroller.tabIndex = 0;
    scroller.style.overflowY = 'auto';
    Object.defineProperty(scroller, 'scrollHeight', { value: 500 });
    Object.defineProperty(scroller, 'clientHeight', { value: 100 });
    document.querySelector('.app-main')!.append(scroller);
    scroller.focus();
    press('J');
    expect(scroller).toHaveFocus();
    scroller.remove();
  });

  it('scrolls a stop into the band above the status bar, and pages by the band', async () => {
    const history = installFakeHistory();
    history.addWorkbook(BUDGET_PATH, seeds(10));
    history.addWorkbook('/home/ana/Plan.xlsx', [{ timestamp: T - DAY, message: 'Plan A' }]);
    await showList();
    // Rows of 50 px in a main area 300 px high whose last 28 px the status
    // bar covers; twelve rows (the two headers and ten snapshots) scroll by
    // at most 300 px.
    const main = document.querySelector<HTMLElement>('.app-main')!;
    const ROW = 50;
    const rows = () => [...document.querySelectorAll('.workbook-header, .snapshot-card')];
    let scrollTop = 0;
    Object.defineProperty(main, 'scrollTop', {
      get: () => scrollTop,
      set: (value: number) => {
        scrollTop = Math.max(0, Math.min(value, rows().length * ROW - 300));
      },
    });
    const rect = (top: number, height: number) =>
      ({ top, bottom: top + height, left: 0, right: 800, width: 800, height }) as DOMRect;
    vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (
      this: Element,
    ) {
      if (this === main) return rect(0, 300);
      if (this.classList.contains('status-bar')) return rect(272, 28);
      return rect(rows().indexOf(this) * ROW - scrollTop, ROW);
    });

    press('J');
    expect(selectAll('Budget.xlsx')).toHaveFocus();
    for (let i = 0; i < 5; i += 1) press('J');
    // Snapshot 6 spans 250-300: scrolled up by what the bar covers, plus 6 px.
    expect(rowBox('Snapshot 6')).toHaveFocus();
    expect(scrollTop).toBe(34);

    press('PageDown');
    expect(scrollTop).toBe(34 + 224);
    expect(rowBox('Snapshot 5')).toHaveFocus();
    press('PageDown');
    expect(scrollTop).toBe(300);
    expect(selectAll('Plan.xlsx')).toHaveFocus();

    press('PageUp');
    expect(scrollTop).toBe(76);
    expect(rowBox('Snapshot 9')).toHaveFocus();

    main.scrollTop = 300;
    press('K');
    expect(rowBox('Snapshot 5')).toHaveFocus();
  });
});

describe('focus while rows change', () => {
  it('moves to the row’s checkbox while its action runs, and stays there', async () => {
    const history = installFakeHistory();
    history.addWorkbook(BUDGET_PATH, seeds(2));
    const answer = deferred<null>();
    history.bridge.on('archive_snapshot', async (args) => {
      await answer.promise;
      return history.handlers.archive_snapshot!(args);
    });
    await showList();
    const archive = within(row('Snapshot 2')).getByRole('button', { name: 'Archive' });
    await userEvent.click(archive);
    expect(archive).toBeDisabled();
    expect(rowBox('Snapshot 2')).toHaveFocus();
    await act(async () => answer.resolve(null));
    await settle();
    expect(within(row('Snapshot 2')).getByRole('button', { name: 'Unarchive' })).toBeEnabled();
    expect(rowBox('Snapshot 2')).toHaveFocus();
  });

  it('moves to the section’s checkbox when the focused row leaves the page', async () => {
    const history = installFakeHistory();
    history.addWorkbook(BUDGET_PATH, seeds(2));
    const { data } = await showList();
    act(() => data().setExcludeArchived(true));
    await userEvent.click(within(row('Snapshot 2')).getByRole('button', { name: 'Archive' }));
    await settle();
    expect(screen.queryByRole('group', { name: /^Snapshot 2, / })).toBeNull();
    expect(selectAll('Budget.xlsx')).toHaveFocus();
  });

  it('falls back to the heading when the whole section is gone', async () => {
    const history = installFakeHistory();
    history.addWorkbook(BUDGET_PATH, seeds(1));
    history.addWorkbook('/home/ana/Plan.xlsx', seeds(1, 60, T - DAY));
    const { data } = await showList();
    rowBox('Snapshot 1').focus();
    history.removeWorkbook(BUDGET);
    await act(() => data().refreshAll());
    expect(screen.getByRole('heading', { level: 2, name: 'List' })).toHaveFocus();
  });
});
