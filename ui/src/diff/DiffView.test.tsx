import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { ReactNode } from 'react';
import { MemoryRouter, Route, Routes, useLocation, useNavigate } from 'react-router';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { formatTimestamp } from '../format';
import { TabRingProvider, type TabRing } from '../shell/TabRing';
import {
  deferred,
  installFakeBridge,
  nativeFailure,
  removeBridge,
  type FakeBridge,
} from '../testing/fakeBridge';
import { StubSnapshotDataProvider } from '../testing/snapshotDataStub';
import type { CellChange, DiffReport } from './diffReport';
import { DiffView } from './DiffView';

const A = '11111111-aaaa-4aaa-8aaa-aaaaaaaaaaaa';
const B = '22222222-bbbb-4bbb-8bbb-bbbbbbbbbbbb';
const PAIR = `/diff?a=${A}&b=${B}`;

function report(fields: Partial<DiffReport> = {}): DiffReport {
  return {
    added_sheets: [],
    removed_sheets: [],
    cell_changes: [],
    merged_cell_changes: [],
    sheet_order_change: null,
    original_files_equal: true,
    vba_changes: [],
    sheet_visibility_changes: [],
    ...fields,
  };
}

function cell(fields: Partial<CellChange> & { sheet?: string }): CellChange {
  return {
    row: 0,
    col: 0,
    sheet: 'Sheet1',
    old_value: '1',
    new_value: '2',
    old_formula: null,
    new_formula: null,
    old_format: null,
    new_format: null,
    change_type: 'modified',
    ...fields,
  };
}

function Location() {
  return <output aria-label="location">{useLocation().pathname + useLocation().search}</output>;
}

let goTo: (path: string) => void = () => {};
function Navigator() {
  const navigate = useNavigate();
  goTo = (path) => void navigate(path);
  return null;
}

function showDiff(
  path = PAIR,
  { ring, around }: { ring?: TabRing; around?: (view: ReactNode) => ReactNode } = {},
) {
  const view = (
    <Routes>
      <Route path="/diff" element={<DiffView />} />
      <Route path="/" element={<p>The List</p>} />
    </Routes>
  );
  const wrapped = around ? around(view) : view;
  return render(
    <MemoryRouter initialEntries={[path]}>
      <Navigator />
      {ring ? <TabRingProvider ring={ring}>{wrapped}</TabRingProvider> : wrapped}
      <Location />
    </MemoryRouter>,
  );
}

function bridgeAnswering(answer: DiffReport | (() => unknown)): FakeBridge {
  return installFakeBridge({
    get_diff: typeof answer === 'function' ? answer : () => answer,
  });
}

const summary = () => screen.getByLabelText('Comparison summary');
const summaryItems = () =>
  [...summary().querySelectorAll('.diff-summary-item')].map((item) => item.textContent);
const footer = () => document.querySelector('.diff-footer')!.textContent;
const tabs = () =>
  screen
    .queryAllByRole('button', { pressed: undefined })
    .filter((button) => button.classList.contains('diff-sheet-tab'));
const tabNames = () => tabs().map((tab) => tab.textContent);
const pressedTab = () =>
  tabs().find((tab) => tab.getAttribute('aria-pressed') === 'true')?.textContent;
// Plain selectors here: role queries over a page of 100 rows are slow in jsdom.
const table = () => screen.getByRole('region', { name: 'Cell changes' }).querySelector('table')!;
const headers = () => [...table().querySelectorAll('th')].map((th) => th.textContent);
const bodyRows = () => [...table().querySelectorAll('tbody tr')];
const rowOf = (ref: string) =>
  bodyRows().find((row) => row.querySelector('.cell-ref')?.textContent === ref)!;
const cellsOf = (ref: string) => [...rowOf(ref).querySelectorAll('td')];

afterEach(() => {
  removeBridge();
  vi.useRealTimers();
});

describe('the Diff view', () => {
  it.each(['/diff', `/diff?a=${A}`, `/diff?b=${B}`, `/diff?a=&b=${B}`])(
    '%s asks for two snapshots and calls nothing',
    async (path) => {
      const bridge = bridgeAnswering(report());
      showDiff(path);
      expect(
        screen.getByRole('heading', { name: 'Select snapshots to compare' }),
      ).toBeInTheDocument();
      expect(document.title).toBe('Diff — MORVEK');
      await act(async () => {});
      expect(bridge.callsOf('get_diff')).toEqual([]);
      await userEvent.click(screen.getByRole('button', { name: 'Go to List' }));
      expect(screen.getByText('The List')).toBeInTheDocument();
    },
  );

  // Exact texts: a matcher that folds white space could not tell a trimmed
  // value from an untrimmed one.
  it.each([
    ['1234.5', 'Built-in format #37', '1,235'],
    ['5', '_(0_)', '5'],
    ['5', '"  "0', '5'],
    ['0.25', '0%_)', '25%'],
    // A value its format leaves as it is keeps its spaces: it is shown as stored.
    ['  padded  ', null, '  padded  '],
  ])('shows %j through %j as exactly %j', async (stored, format, shown) => {
    bridgeAnswering(
      report({ cell_changes: [cell({ old_value: null, new_value: stored, new_format: format })] }),
    );
    showDiff();
    await screen.findByRole('region', { name: 'Cell changes' });
    expect(cellsOf('A1')[3]!.textContent).toBe(shown);
    await userEvent.click(screen.getByRole('checkbox', { name: 'Show stored values' }));
    expect(cellsOf('A1')[3]!.textContent).toBe(stored);
  });

  it('shows each changed cell of the first sheet with its values through their formats', async () => {
    const bridge = bridgeAnswering(
      report({
        cell_changes: [
          cell({
            row: 9,
            col: 26,
            old_value: '1234.5',
            new_value: '-1234.5',
            old_format: '#,##0.00',
            new_format: 'Built-in format #6',
          }),
          cell({ row: 0, col: 0, old_value: 'kept', new_value: null, change_type: 'removed' }),
          cell({
            row: 1,
            col: 1,
            old_value: '0.5',
            new_value: '0.5',
            old_format: '0.00',
            new_format: null,
          }),
          cell({
            row: 2,
            col: 0,
            old_value: null,
            new_value: '<b>bold</b>',
            change_type: 'added',
            new_formula: '="<b>"&"bold</b>"',
          }),
          cell({ row: 3, col: 0, old_formula: 'SUM(A1:A2)', new_formula: 'SUM(A1:A3)' }),
          cell({ sheet: 'Other', old_value: '0.25', new_value: '0.5', new_format: '0%' }),
        ],
      }),
    );
    showDiff();
    expect(screen.getByText('Loading diff...')).toBeInTheDocument();
    await screen.findByRole('region', { name: 'Cell changes' });
    expect(bridge.callsOf('get_diff')).toEqual([{ snapshotAId: A, snapshotBId: B }]);

    expect(summaryItems()).toEqual(['6 cell changes on 2 sheets', 'Saved files identical']);
    expect(tabNames()).toEqual(['Other', 'Sheet1']);
    expect(pressedTab()).toBe('Other');
    await userEvent.click(screen.getByRole('button', { name: 'Sheet1' }));
    expect(pressedTab()).toBe('Sheet1');

    expect(headers()).toEqual([
      'Cell',
      'Change',
      'Previous value',
      'New value',
      'Formula',
      'Number format',
    ]);
    const [ref, badge, before, after, , format] = cellsOf('AA10');
    expect(ref!.textContent).toBe('AA10');
    expect(badge!.textContent).toBe('Modified');
    expect(before!.textContent).toBe('1,234.50');
    expect(before).toHaveAttribute('title', 'Stored value: 1234.5');
    // The currency format's negative section; red is the danger colour.
    expect(after!.textContent).toBe('($1,235)');
    expect(after).toHaveStyle({ color: 'var(--color-danger)' });
    expect(before!.style.color).toBe('');
    expect(format!.textContent).toBe('#,##0.00 → Built-in format #6');

    const removed = cellsOf('A1');
    expect(removed[1]!.textContent).toBe('Removed');
    expect(removed[2]!.textContent).toBe('kept');
    expect(removed[2]).not.toHaveAttribute('title');
    expect(removed[3]!.textContent).toBe('(empty)');
    expect(cellsOf('B2')[5]!.textContent).toBe('0.00 → General');
    expect(cellsOf('B2')[2]!.textContent).toBe('0.50');
    expect(cellsOf('B2')[3]!.textContent).toBe('0.5');

    // Workbook texts are text, never markup.
    expect(cellsOf('A3')[3]!.textContent).toBe('<b>bold</b>');
    expect(cellsOf('A3')[4]!.textContent).toBe('="<b>"&"bold</b>"');
    expect(table().querySelector('b')).toBeNull();

    const formula = cellsOf('A4')[4]!;
    expect(within(formula).getByTitle('Previous formula').textContent).toBe('SUM(A1:A2)');
    expect(within(formula).getByTitle('Previous formula').tagName).toBe('DEL');
    expect(within(formula).getByTitle('New formula').textContent).toBe('SUM(A1:A3)');
    expect(footer()).toBe('1 added • 1 removed • 4 modified');
  });

  it('switches to the stored values with the checkbox and with V, but not while typing', async () => {
    bridgeAnswering(
      report({ cell_changes: [cell({ old_value: '0.25', new_value: '0.5', new_format: '0%' })] }),
    );
    showDiff(PAIR, {
      around: (view) => (
        <>
          {view}
          <input aria-label="Elsewhere" />
        </>
      ),
    });
    await screen.findByRole('region', { name: 'Cell changes' });
    const shown = () => cellsOf('A1')[3]!.textContent;
    const box = screen.getByRole('checkbox', { name: 'Show stored values' });
    expect(box.closest('label')).toHaveAttribute(
      'title',
      'Show each value exactly as stored, without its number format (V)',
    );
    expect(shown()).toBe('50%');
    await userEvent.click(box);
    expect(shown()).toBe('0.5');
    expect(cellsOf('A1')[3]).not.toHaveAttribute('title');
    fireEvent.keyDown(document.body, { key: 'v' });
    expect(shown()).toBe('50%');
    expect(box).not.toBeChecked();
    fireEvent.keyDown(screen.getByLabelText('Elsewhere'), { key: 'v' });
    expect(shown()).toBe('50%');
  });

  it('pages the rows of a sheet and decides its columns over all of them', async () => {
    const many = Array.from({ length: 250 }, (_, i) =>
      cell({
        row: i,
        old_value: String(i),
        new_value: String(i + 1),
        new_formula: i === 180 ? 'A1+1' : null,
      }),
    );
    bridgeAnswering(report({ cell_changes: [...many, cell({ sheet: 'Zed' })] }));
    showDiff();
    await screen.findByRole('region', { name: 'Cell changes' });
    expect(bodyRows()).toHaveLength(100);
    expect(headers()).toContain('Formula');
    expect(headers()).not.toContain('Number format');
    expect(screen.getByText('Cell changes: 1–100 of 250')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Next' }));
    expect(bodyRows()[0]!.querySelector('.cell-ref')!.textContent).toBe('A101');
    await userEvent.click(screen.getByRole('button', { name: 'Zed' }));
    expect(bodyRows()).toHaveLength(1);
    await userEvent.click(screen.getByRole('button', { name: 'Sheet1' }));
    expect(screen.getByText('Cell changes: 1–100 of 250')).toBeInTheDocument();
  });

  it.each<[string, Partial<DiffReport>, string[], string | null, string]>([
    [
      'nothing changed',
      {},
      ['No cell changes', 'Saved files identical'],
      null,
      '0 added • 0 removed • 0 modified',
    ],
    [
      'only the saved files differ',
      { original_files_equal: false },
      ['No cell changes'],
      'The saved files differ, but nothing MORVEK compares has changed. The difference is in something like styling, charts or file details. To see it, use Save Recovery Copy in List or Graph and open both versions in Excel.',
      '0 added • 0 removed • 0 modified',
    ],
    [
      'the saved files differ and VBA was not compared',
      { original_files_equal: false, vba_changes: null },
      ['No cell changes', 'Not compared for these snapshots: VBA source'],
      'The saved files differ, but nothing MORVEK compares has changed. To see it, use Save Recovery Copy in List or Graph and open both versions in Excel.',
      '0 added • 0 removed • 0 modified',
    ],
    [
      'nothing was compared beyond the cells',
      {
        original_files_equal: undefined,
        vba_changes: undefined,
        sheet_visibility_changes: null,
        merged_cell_changes: null,
      },
      [
        'No cell changes',
        'Not compared for these snapshots: saved files, sheet visibility, VBA source',
      ],
      null,
      '0 added • 0 removed • 0 modified',
    ],
    [
      'sheets, order, visibility and VBA changed',
      {
        original_files_equal: false,
        added_sheets: ['New <i>'],
        removed_sheets: ['Old'],
        cell_changes: [cell({})],
        sheet_order_change: { old_order: ['A', 'B'], new_order: ['B', 'A'] },
        sheet_visibility_changes: [{ sheet: 'B', old_state: 'visible', new_state: 'veryHidden' }],
        vba_changes: [
          { name: 'Module1', old_code: null, new_code: 'Sub A()\nEnd Sub' },
          { name: 'Module2', old_code: 'x', new_code: null },
          { name: 'Module3', old_code: 'x', new_code: 'y' },
        ],
      },
      [
        '1 cell change',
        'Sheet added: New <i>',
        'Sheet removed: Old',
        'Sheet order changed',
        '1 sheet visibility change',
        '3 VBA module changes',
        'Saved files differ',
      ],
      null,
      '2 added • 2 removed • 4 modified',
    ],
  ])('summarises a report where %s', async (_, fields, items, note, counts) => {
    bridgeAnswering(report(fields));
    showDiff();
    await screen.findByLabelText('Comparison summary');
    expect(summaryItems()).toEqual(items);
    expect(screen.queryByLabelText('Saved-file comparison')?.textContent ?? null).toBe(note);
    expect(footer()).toBe(counts);
    if ((fields.cell_changes ?? []).length === 0) {
      expect(tabs()).toEqual([]);
      expect(screen.queryByRole('checkbox', { name: 'Show stored values' })).toBeNull();
    }
  });

  it('groups counts with en-US digits and names the sheets, in code-unit order', async () => {
    const sheets = ['b', 'B', 'a'];
    bridgeAnswering(
      report({
        cell_changes: Array.from({ length: 1234 }, (_, i) =>
          cell({ row: i, sheet: sheets[i % 3]! }),
        ),
      }),
    );
    showDiff();
    await screen.findByRole('region', { name: 'Cell changes' });
    expect(summaryItems()[0]).toBe('1,234 cell changes on 3 sheets');
    expect(tabNames()).toEqual(['B', 'a', 'b']);
  });

  it('shows a sheet that has only a merged-range change', async () => {
    bridgeAnswering(
      report({
        merged_cell_changes: [
          {
            sheet: 'Sheet2',
            range: { start_row: 0, start_col: 0, end_row: 2, end_col: 1 },
            change_type: 'added',
          },
          {
            sheet: 'Sheet2',
            range: { start_row: 4, start_col: 0, end_row: 4, end_col: 3 },
            change_type: 'removed',
          },
        ],
      }),
    );
    showDiff();
    const section = await screen.findByRole('region', { name: 'Merged range changes' });
    expect(tabNames()).toEqual(['Sheet2']);
    expect(screen.queryByRole('checkbox', { name: 'Show stored values' })).toBeNull();
    expect(summaryItems()).toEqual([
      'No cell changes',
      '2 merged range changes',
      'Saved files identical',
    ]);
    const rows = within(section)
      .getAllByRole('row')
      .slice(1)
      .map((row) => row.textContent);
    expect(rows).toEqual(['A1:B3Merge added', 'A5:D5Merge removed']);
    expect(
      screen.getByText('No cell value, formula or number-format changes in this sheet.'),
    ).toBeInTheDocument();
    expect(footer()).toBe('1 added • 1 removed • 0 modified');
  });

  it('shows sheet order, visibility and VBA source, the source only while its entry is open', async () => {
    bridgeAnswering(
      report({
        sheet_order_change: { old_order: ['One', 'Two'], new_order: ['Two', 'One'] },
        sheet_visibility_changes: [
          { sheet: 'Secret', old_state: 'visible', new_state: 'veryHidden' },
        ],
        vba_changes: [
          {
            name: 'Module1',
            old_code: null,
            new_code: 'Sub Hello()\n  MsgBox "<b>hi</b>"\nEnd Sub',
          },
          { name: 'Module2', old_code: '', new_code: 'x' },
        ],
      }),
    );
    showDiff();
    await screen.findByLabelText('Comparison summary');
    expect(
      within(screen.getByRole('list', { name: 'Previous sheet order' }))
        .getAllByRole('listitem')
        .map((li) => li.textContent),
    ).toEqual(['One', 'Two']);
    expect(
      within(screen.getByRole('list', { name: 'New sheet order' }))
        .getAllByRole('listitem')
        .map((li) => li.textContent),
    ).toEqual(['Two', 'One']);
    const visibility = screen.getByRole('region', { name: 'Sheet visibility comparison' });
    expect(within(visibility).getByRole('listitem').textContent).toBe(
      'Secret: Visible → Very hidden',
    );

    const vba = screen.getByRole('region', { name: 'VBA source comparison' });
    expect(within(vba).getByText('2 VBA module source changes.')).toBeInTheDocument();
    expect(within(vba).getByText('Module1 — added')).toBeInTheDocument();
    expect(within(vba).getByText('Module2 — modified')).toBeInTheDocument();
    expect(within(vba).queryByText('Module absent')).toBeNull();
    const entry = within(vba).getByText('Module1 — added').closest('details')!;
    await act(async () => {
      entry.open = true;
      entry.dispatchEvent(new Event('toggle'));
    });
    expect(within(entry).getByText('Module absent')).toBeInTheDocument();
    const source = within(entry).getByLabelText('Module1: New source');
    expect(source.textContent).toBe('Sub Hello()\n  MsgBox "<b>hi</b>"\nEnd Sub');
    expect(source.querySelector('b')).toBeNull();
    expect(footer()).toBe('1 added • 0 removed • 3 modified');
  });

  it('labels the two sides from the loaded history, or by their ids', async () => {
    bridgeAnswering(report());
    const record = {
      id: A,
      content_hash: 'h',
      timestamp: 1_795_000_000,
      message: 'Before <b>',
      parent_ids: [],
      state: 'active' as const,
    };
    showDiff(PAIR, {
      around: (view) => (
        <StubSnapshotDataProvider
          value={{
            workbooks: [
              { id: 'w', name: 'Budget.xlsx', path: null, snapshot_count: 1, latest_timestamp: 0 },
            ],
            snapshotsByWorkbook: { w: [record] },
          }}
        >
          {view}
        </StubSnapshotDataProvider>
      ),
    });
    const sides = await screen.findByRole('group', { name: 'Compared snapshots' });
    const [first, second] = [...sides.querySelectorAll('.diff-compare-side')];
    expect(first!.textContent).toBe(`Before <b>${formatTimestamp(record.timestamp)}`);
    expect(first).toHaveAttribute('title', `Before <b>\nSnapshot ${A}`);
    expect(second!.textContent).toBe('Snapshot 22222222');
    expect(second).toHaveAttribute('title', `Snapshot 22222222\nSnapshot ${B}`);
    expect(within(sides).getByLabelText('compared with').textContent).toBe('→');
  });

  it('shows a native failure after its prefix, with the pair, and asks again on Retry', async () => {
    let fail = true;
    const bridge = bridgeAnswering(() => (fail ? nativeFailure('Snapshot A not found') : report()));
    showDiff();
    expect(
      await screen.findByText('Failed to compute diff: Snapshot A not found'),
    ).toBeInTheDocument();
    expect(screen.getByText(/Comparing snapshot/).textContent).toBe(
      `Comparing snapshot ${A} → ${B}`,
    );
    fail = false;
    await userEvent.click(screen.getByRole('button', { name: 'Retry' }));
    await screen.findByLabelText('Comparison summary');
    expect(bridge.callsOf('get_diff')).toHaveLength(2);
  });

  it('names the missing backend when there is no bridge', async () => {
    removeBridge();
    showDiff();
    expect(
      await screen.findByText(
        'Failed to compute diff: Unable to load data. The desktop backend may be starting up — please try again in a moment.',
      ),
    ).toBeInTheDocument();
  });

  it('gives up after 10 seconds and ignores the late answer', async () => {
    vi.useFakeTimers();
    const answer = deferred<DiffReport>();
    bridgeAnswering(() => answer.promise);
    showDiff();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(9_999);
    });
    expect(screen.getByText('Loading diff...')).toBeInTheDocument();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1);
    });
    expect(
      screen.getByText('Comparison timed out. Please retry or choose a smaller comparison.'),
    ).toBeInTheDocument();
    await act(async () => {
      answer.resolve(report());
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(screen.queryByLabelText('Comparison summary')).toBeNull();
    expect(
      screen.getByText('Comparison timed out. Please retry or choose a smaller comparison.'),
    ).toBeInTheDocument();
  });

  it('drops the answer for a pair it no longer shows', async () => {
    const first = deferred<DiffReport>();
    const bridge = installFakeBridge({
      get_diff: (args) =>
        args.snapshotBId === B
          ? first.promise
          : report({ cell_changes: [cell({ sheet: 'Second' })] }),
    });
    showDiff();
    const C = '33333333-cccc-4ccc-8ccc-cccccccccccc';
    act(() => goTo(`/diff?a=${A}&b=${C}`));
    await screen.findByRole('button', { name: 'Second' });
    await act(async () => first.resolve(report({ cell_changes: [cell({ sheet: 'First' })] })));
    expect(screen.queryByRole('button', { name: 'First' })).toBeNull();
    expect(bridge.callsOf('get_diff')).toHaveLength(2);
  });

  it('shows no part of the previous comparison once the pair changes, and keeps Show stored', async () => {
    const C = '33333333-cccc-4ccc-8ccc-cccccccccccc';
    const second = deferred<DiffReport>();
    installFakeBridge({
      get_diff: (args) =>
        args.snapshotBId === B
          ? report({ cell_changes: [cell({ sheet: 'First' })] })
          : second.promise,
    });
    showDiff();
    await userEvent.click(await screen.findByRole('checkbox', { name: 'Show stored values' }));
    act(() => goTo(`/diff?a=${A}&b=${C}`));
    expect(screen.getByText('Loading diff...')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'First' })).toBeNull();
    await act(async () => second.resolve(report({ cell_changes: [cell({ sheet: 'Second' })] })));
    expect(screen.getByRole('checkbox', { name: 'Show stored values' })).toBeChecked();
  });

  it('steps through the sheets in the tab ring, entering from the last when coming backwards', async () => {
    bridgeAnswering(
      report({ cell_changes: ['One', 'Three', 'Two'].map((sheet) => cell({ sheet })) }),
    );
    const ring: TabRing = { step: null, entry: 'last' };
    showDiff(PAIR, { ring });
    await screen.findByRole('region', { name: 'Cell changes' });
    expect(pressedTab()).toBe('Two');
    const step = (direction: 1 | -1) => {
      let taken = false;
      act(() => {
        taken = ring.step!(direction);
      });
      return taken;
    };
    expect(step(1)).toBe(false);
    expect(step(-1)).toBe(true);
    expect(pressedTab()).toBe('Three');
    expect(step(-1)).toBe(true);
    expect(step(-1)).toBe(false);
    expect(pressedTab()).toBe('One');
  });
});

describe('waiting for the first answer', () => {
  it('keeps the entry side only for the first pair shown', async () => {
    const C = '33333333-cccc-4ccc-8ccc-cccccccccccc';
    bridgeAnswering(report({ cell_changes: ['One', 'Two'].map((sheet) => cell({ sheet })) }));
    const ring: TabRing = { step: null, entry: 'last' };
    showDiff(PAIR, { ring });
    act(() => goTo(`/diff?a=${A}&b=${C}`));
    await waitFor(() => expect(pressedTab()).toBe('One'));
  });
});
