import { act, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { deferred, nativeFailure, type FakeArgs } from '../testing/fakeBridge';
import {
  captureResult,
  deleteResult,
  installFakeHistory,
  snapshotRecord,
  testHash,
  testUuid,
  workbookKey,
  type FakeHistoryOptions,
} from '../testing/fakeHistory';
import { renderWithHistory, settle } from '../testing/renderHistory';
import { ListView } from '../views/ListView';
import { ActionBanners } from './ActionBanners';
import { SELECTED_WORKBOOK_KEY } from './historyStorage';
import { SNAPSHOT_CREATED_EVENT, type SnapshotData } from './SnapshotData';

const T = 1_795_000_000;
const BUDGET_PATH = '/home/ana/Budget.xlsx';
const BUDGET = workbookKey(BUDGET_PATH);

function setup(options: FakeHistoryOptions = {}) {
  const history = installFakeHistory({ now: () => T + 5000, ...options });
  const ids = history.addWorkbook(BUDGET_PATH, [
    { timestamp: T, message: 'First draft' },
    { timestamp: T + 60, message: 'Second', state: 'archived' },
    { timestamp: T + 120, message: 'Third' },
  ]);
  return { history, ids };
}

async function show() {
  const view = renderWithHistory(
    <>
      <ActionBanners />
      <ListView />
    </>,
  );
  await waitFor(() => expect(view.data().snapshotsByWorkbook[BUDGET]).toBeDefined());
  await settle();
  return view;
}

const row = (message: string) => screen.getByRole('group', { name: new RegExp(`^${message}, `) });
const errorBanner = () => screen.getByRole('alert');
const noticeText = () => screen.getByRole('button', { name: 'Dismiss notice' }).parentElement;
const note = () => screen.getByRole('textbox', { name: 'Snapshot note (optional)' });
const takeButton = () => screen.getAllByRole('button', { name: 'Take Snapshot' })[0]!;

function listenForCreated() {
  const times: unknown[] = [];
  const listener = (event: Event) => times.push((event as CustomEvent).detail.timestamp);
  window.addEventListener(SNAPSHOT_CREATED_EVENT, listener);
  return times;
}

describe('Take Snapshot', () => {
  it.each([
    ['  Q3   totals\tchecked  ', 'Q3 totals checked'],
    ['    ', 'Auto-snapshot'],
    ['<img src=x onerror=alert(1)>', '<img src=x onerror=alert(1)>'],
  ])(
    'sends the note %j as %j to every monitored workbook, then empties the note',
    async (typed, sent) => {
      const { history } = setup({
        settings: { monitored_workbooks: [BUDGET_PATH, '/home/ana/Plan.xlsx', BUDGET_PATH] },
      });
      const created = listenForCreated();
      await show();
      const user = userEvent.setup();
      await user.type(note(), typed);
      await user.click(takeButton());
      await waitFor(() => expect(note()).toHaveValue(''));

      expect(history.bridge.callsOf('create_snapshot')).toEqual([
        { workbookPath: BUDGET_PATH, message: sent },
        { workbookPath: '/home/ana/Plan.xlsx', message: sent },
      ]);
      expect(created).toEqual([T + 5000]);
      // One new row in each workbook's history.
      expect(
        screen.getAllByRole('group', { name: (name) => name.startsWith(`${sent}, active, `) }),
      ).toHaveLength(2);
      expect(document.querySelector('img')).toBeNull();
      expect(screen.getByText('Plan.xlsx')).toBeInTheDocument();
      expect(screen.queryByRole('alert')).not.toBeInTheDocument();
    },
  );

  it('captures the workbooks found open too, when all open files are tracked', async () => {
    const { history } = setup({
      settings: { monitored_workbooks: [BUDGET_PATH], track_all_open_files: true },
      openWorkbooks: ['/home/ana/Open.xlsm', BUDGET_PATH],
    });
    const { data } = await show();
    await act(() => data().handleTakeSnapshot());
    expect(history.bridge.callsOf('create_snapshot').map((a) => a.workbookPath)).toEqual([
      BUDGET_PATH,
      '/home/ana/Open.xlsm',
    ]);
  });

  it('stops with the discovery failure when nothing else could be captured', async () => {
    const { history } = setup({ settings: { track_all_open_files: true } });
    history.bridge.on('discover_open_workbooks', () => nativeFailure('Settings lock poisoned'));
    const { data } = await show();
    await act(() => data().handleTakeSnapshot());
    expect(errorBanner()).toHaveTextContent(
      'Could not discover open workbooks. Open workbooks may not have been captured. Try Take Snapshot again, or add their saved files in Settings > Files. Settings lock poisoned',
    );
    expect(history.bridge.callsOf('plugin:dialog|open')).toEqual([]);
  });

  it('asks for a file when nothing is monitored or open, and opens its history', async () => {
    const { history } = setup({
      settings: { track_all_open_files: true },
      openWorkbooks: [],
      openDialog: () => '/home/ana/New book.xlsm',
    });
    const created = listenForCreated();
    const { data } = await show();
    await act(() => data().handleTakeSnapshot());

    expect(history.bridge.callsOf('plugin:dialog|open')).toEqual([
      {
        options: {
          multiple: false,
          filters: [{ name: 'Excel Files', extensions: ['xlsx', 'xlsm'] }],
        },
      },
    ]);
    const key = workbookKey('/home/ana/New book.xlsm');
    expect(window.sessionStorage.getItem(SELECTED_WORKBOOK_KEY)).toBe(key);
    expect(data().expandedWorkbooks).toContain(key);
    expect(data().snapshotsByWorkbook[key]).toHaveLength(1);
    expect(created).toEqual([T + 5000]);
  });

  it('shows what it is waiting for while the file dialog is open', async () => {
    const { history } = setup();
    const choice = deferred<string | null>();
    history.bridge.on('plugin:dialog|open', () => choice.promise);
    const { data } = await show();
    let taking!: Promise<void>;
    act(() => {
      taking = data().handleTakeSnapshot();
    });
    await screen.findByText('Choose a saved workbook in the file dialog...');
    await act(async () => {
      choice.resolve(null);
      await taking;
    });
    expect(screen.queryByText(/Choose a saved workbook/)).not.toBeInTheDocument();
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
    expect(history.bridge.callsOf('create_snapshot')).toEqual([]);
  });

  it('reports a partial failure, keeps the note, and still shows what was captured', async () => {
    const { history } = setup({
      settings: { monitored_workbooks: [BUDGET_PATH, '/media/usb/Moved.xlsx'] },
    });
    history.bridge.on('create_snapshot', (args) =>
      args.workbookPath === BUDGET_PATH
        ? history.handlers.create_snapshot!(args)
        : nativeFailure('Failed to read workbook: No such file or directory (os error 2)'),
    );
    const created = listenForCreated();
    const { data } = await show();
    await act(() => data().toggleWorkbook(BUDGET));
    expect(data().expandedWorkbooks).toEqual([]);

    await userEvent.type(note(), 'Before review');
    await act(() => data().handleTakeSnapshot());

    expect(errorBanner()).toHaveTextContent(
      'Failed to create 1 snapshot(s): /media/usb/Moved.xlsx: Failed to read workbook: No such file or directory (os error 2)',
    );
    expect(note()).toHaveValue('Before review');
    expect(data().expandedWorkbooks).toEqual([BUDGET]);
    expect(row('Before review')).toBeInTheDocument();
    expect(created).toEqual([T + 5000]);
  });

  it('shows the monitoring warning of a capture that succeeded', async () => {
    const { history } = setup({ settings: { monitored_workbooks: [BUDGET_PATH] } });
    const warning = `Snapshot saved, but automatic monitoring could not be enabled for ${BUDGET_PATH}: Settings lock poisoned. Retry adding this file in Settings > Files.`;
    history.bridge.on('create_snapshot', () =>
      captureResult(
        BUDGET,
        snapshotRecord({
          id: testUuid(99),
          content_hash: testHash(99),
          timestamp: T + 5000,
          message: 'Auto-snapshot',
          parent_ids: [],
          state: 'active',
        }),
        warning,
      ),
    );
    const { data } = await show();
    await act(() => data().handleTakeSnapshot());
    expect(errorBanner()).toHaveTextContent(warning);
  });

  it('gives up on settings that do not come within 15 s', async () => {
    vi.useFakeTimers();
    const { history } = setup();
    history.bridge.on('get_settings', () => new Promise(() => {}));
    const { data } = renderWithHistory(<ActionBanners />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    act(() => {
      void data().handleTakeSnapshot();
    });
    await act(() => vi.advanceTimersByTimeAsync(14_999));
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(errorBanner()).toHaveTextContent(
      'Could not read capture settings. No files were captured. Try Take Snapshot again. Error: Capture preparation timed out. Try Take Snapshot again.',
    );
    expect(data().actionsBusy).toBe(false);
  });

  it.each([
    ['Enter', {}, 1],
    ['Ctrl+S', { ctrlKey: true }, 1],
    ['Command+S', { metaKey: true }, 1],
    ['Shift+Enter', { shiftKey: true }, 0],
    ['Ctrl+Shift+S', { ctrlKey: true, shiftKey: true }, 0],
    ['a held Enter', { repeat: true }, 0],
    ['Enter while composing', { isComposing: true }, 0],
  ])('in the note, %s takes %i snapshot(s)', async (_name, init, count) => {
    const { history } = setup({ settings: { monitored_workbooks: [BUDGET_PATH] } });
    await show();
    const key = _name.endsWith('S') ? 's' : 'Enter';
    const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...init });
    await act(async () => {
      note().dispatchEvent(event);
    });
    await settle();
    expect(history.bridge.callsOf('create_snapshot')).toHaveLength(count);
    if (!('isComposing' in init)) expect(event.defaultPrevented).toBe(!('shiftKey' in init));
  });
});

describe('archive and unarchive', () => {
  it('archives one snapshot with an Undo that restores it', async () => {
    const { history, ids } = setup();
    const { data } = await show();
    act(() => data().toggleSnapshotSelection(ids[2]!));
    const user = userEvent.setup();
    await user.click(within(row('Third')).getByRole('button', { name: 'Archive' }));

    expect(noticeText()).toHaveTextContent('Snapshot archived.');
    expect(history.bridge.callsOf('archive_snapshot')).toEqual([{ snapshotId: ids[2] }]);
    expect(within(row('Third')).getByText('Archived')).toBeInTheDocument();
    expect(data().selectedSnapshots).toEqual([]);

    await user.click(screen.getByRole('button', { name: 'Undo' }));
    await waitFor(() => expect(noticeText()).toHaveTextContent('Snapshot restored to active.'));
    expect(screen.queryByRole('button', { name: 'Undo' })).not.toBeInTheDocument();
    expect(within(row('Third')).getByText('Active')).toBeInTheDocument();
  });

  it('archives the active part of the selection together, with an Undo for the same set', async () => {
    const { history, ids } = setup();
    const { data } = await show();
    for (const id of ids) act(() => data().toggleSnapshotSelection(id));
    expect(data().archivableSelectionCount).toBe(2);

    await act(() => data().handleArchiveSelected());
    expect(history.bridge.callsOf('set_snapshots_archived')).toEqual([
      { snapshotIds: [ids[0], ids[2]], archived: true },
    ]);
    expect(noticeText()).toHaveTextContent('2 snapshots archived.');
    expect(data().selectedSnapshots).toEqual([ids[1]]);

    await userEvent.click(screen.getByRole('button', { name: 'Undo' }));
    await waitFor(() => expect(noticeText()).toHaveTextContent('2 snapshots restored to active.'));
    expect(history.bridge.callsOf('set_snapshots_archived')[1]).toEqual({
      snapshotIds: [ids[0], ids[2]],
      archived: false,
    });
  });

  it('changes nothing and says so when the set cannot be archived', async () => {
    const { history, ids } = setup();
    history.bridge.on('set_snapshots_archived', () =>
      nativeFailure(`Snapshot ${ids[0]} not found. No snapshots were changed.`),
    );
    const { data } = await show();
    act(() => data().toggleSnapshotSelection(ids[0]!));
    await act(() => data().handleArchiveSelected());
    expect(errorBanner()).toHaveTextContent(
      `Failed to archive 1 snapshot. No snapshots were changed. Snapshot ${ids[0]} not found. No snapshots were changed.`,
    );
    expect(data().selectedSnapshots).toEqual([ids[0]]);
  });

  it('runs one action at a time and ignores the others meanwhile', async () => {
    const { history, ids } = setup();
    const answer = deferred<null>();
    history.bridge.on('archive_snapshot', () => answer.promise);
    const { data } = await show();
    act(() => {
      void data().handleArchive(ids[2]!, BUDGET);
      void data().handleArchive(ids[0]!, BUDGET);
      void data().handleFork(ids[0]!, BUDGET);
      data().handleDeleteClick(ids[1]!, BUDGET);
    });
    expect(screen.getByText('Archiving snapshot...')).toBeInTheDocument();
    expect(data().actionsBusy).toBe(true);
    expect(data().showDeleteDialog).toBe(false);
    await act(async () => answer.resolve(null));
    await settle();
    expect(history.bridge.callsOf('archive_snapshot')).toEqual([{ snapshotId: ids[2] }]);
    expect(history.bridge.callsOf('fork_snapshot')).toEqual([]);
    expect(data().actionsBusy).toBe(false);
  });
});

describe('notices', () => {
  it('fade after 6 s, each newer notice starting its own time', async () => {
    vi.useFakeTimers();
    const { ids } = setup();
    const { data } = renderWithHistory(<ActionBanners />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    await act(() => data().handleArchive(ids[0]!, BUDGET));
    await act(() => vi.advanceTimersByTimeAsync(4000));
    await act(() => data().handleUnarchive(ids[0]!, BUDGET));
    await act(() => vi.advanceTimersByTimeAsync(5999));
    expect(screen.getByText('Snapshot restored to active.')).toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(screen.queryByText('Snapshot restored to active.')).not.toBeInTheDocument();
  });

  it('keep an error until it is dismissed', async () => {
    vi.useFakeTimers();
    const { history, ids } = setup();
    history.bridge.on('fork_snapshot', () => nativeFailure('Workbook not found'));
    const { data } = renderWithHistory(<ActionBanners />);
    await act(() => vi.advanceTimersByTimeAsync(0));
    await act(() => data().handleFork(ids[0]!, BUDGET));
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(errorBanner()).toHaveTextContent('Failed to fork: Workbook not found');
    act(() => screen.getByRole('button', { name: 'Dismiss action error' }).click());
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
  });
});

describe('revert and fork', () => {
  it('reverts after the confirmation and refreshes the history', async () => {
    const { history, ids } = setup();
    const { data } = await show();
    const user = userEvent.setup();
    await user.click(within(row('First draft')).getByRole('button', { name: 'Revert' }));
    const dialog = screen.getByRole('dialog', { name: 'Revert to Snapshot' });
    expect(dialog).toHaveTextContent(
      "Create a history version from this snapshot? Versions in the current main history that are not part of this snapshot's history will be archived. To recover the workbook file, use Save Recovery Copy.",
    );
    await user.click(within(dialog).getByRole('button', { name: 'Revert' }));
    await waitFor(() =>
      expect(noticeText()).toHaveTextContent(
        'Snapshot history reverted. Use Save Recovery Copy to recover the workbook file.',
      ),
    );
    expect(history.bridge.callsOf('revert_to_snapshot')).toEqual([
      { workbookId: BUDGET, snapshotId: ids[0] },
    ]);
    expect(row(`Revert to snapshot ${ids[0]}`)).toBeInTheDocument();
    expect(data().showRevertDialog).toBe(false);
  });

  it.each([
    ['Revert', (id: string, data: () => SnapshotData) => data().handleRevertClick(id, BUDGET)],
    ['Delete', (id: string, data: () => SnapshotData) => data().handleDeleteClick(id, BUDGET)],
  ])('closes the %s confirmation when the view changes', async (_name, open) => {
    const { ids } = setup();
    const { data } = await show();
    act(() => open(ids[0]!, data));
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    act(() => data().openWorkbookHistory(BUDGET, '/graph'));
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
  });

  it('forks and refreshes the history', async () => {
    const { ids } = setup();
    const { data } = await show();
    await act(() => data().handleFork(ids[0]!, BUDGET));
    expect(noticeText()).toHaveTextContent('Snapshot forked in history.');
    expect(row('Fork from 00000000')).toBeInTheDocument();
  });
});

describe('delete', () => {
  it('asks about later versions first, then for the typed word, and confirms them', async () => {
    const { history, ids } = setup();
    const { data } = await show();
    const user = userEvent.setup();
    act(() => data().handleDeleteClick(ids[1]!, BUDGET));
    const later = screen.getByRole('dialog', { name: 'This snapshot has later versions' });
    await user.click(within(later).getByRole('button', { name: 'Yes, continue' }));
    const dialog = screen.getByRole('dialog', { name: 'Delete Snapshot' });
    await user.type(within(dialog).getByPlaceholderText('DELETE'), 'DELETE');
    await user.click(within(dialog).getByRole('button', { name: 'Delete' }));
    await waitFor(() => expect(history.bridge.callsOf('delete_snapshot')).toHaveLength(1));
    expect(history.bridge.callsOf('delete_snapshot')[0]).toEqual({
      snapshotId: ids[1],
      laterVersionsConfirmed: true,
    });
    await waitFor(() => expect(screen.queryByRole('group', { name: /^Second, / })).toBeNull());
  });

  it('asks only for the typed word when nothing follows the snapshot', async () => {
    const { history, ids } = setup();
    await show();
    const user = userEvent.setup();
    await user.click(within(row('Third')).getByRole('button', { name: 'Archive' }));
    await user.click(within(row('Third')).getByRole('button', { name: 'Delete' }));
    const dialog = screen.getByRole('dialog', { name: 'Delete Snapshot' });
    await user.type(within(dialog).getByPlaceholderText('DELETE'), 'DELETE');
    await user.click(within(dialog).getByRole('button', { name: 'Delete' }));
    await waitFor(() =>
      expect(history.bridge.callsOf('delete_snapshot')).toEqual([
        { snapshotId: ids[2], laterVersionsConfirmed: false },
      ]),
    );
  });

  it('forgets the target when the later-versions question is dismissed', async () => {
    const { history, ids } = setup();
    const { data } = await show();
    act(() => data().handleDeleteClick(ids[0]!, BUDGET));
    await userEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    await act(() => data().handleDelete());
    expect(history.bridge.callsOf('delete_snapshot')).toEqual([]);
  });

  it.each([
    [
      deleteResult('erased', 1536),
      'notice',
      'Snapshot deleted and its stored data erased. The clean-up freed 1.5 KB.',
    ],
    [
      deleteResult('shared', 0),
      'notice',
      'Snapshot deleted. Stored data that another snapshot also holds was kept.',
    ],
    [
      deleteResult(
        'pending',
        0,
        '1 stored file(s) could not be removed, most likely because another program has them open. MORVEK removes them at its next clean-up.',
      ),
      'error',
      'Snapshot deleted from history, but its stored data is not erased yet. 1 stored file(s) could not be removed, most likely because another program has them open. MORVEK removes them at its next clean-up.',
    ],
    [
      deleteResult('pending', 0),
      'error',
      'Snapshot deleted from history, but its stored data is not erased yet.',
    ],
    [{ stored_data: 'later', freed_bytes: 0, warning: null }, 'notice', 'Snapshot deleted.'],
  ])('answered %j reports in the %s banner: %s', async (answer, banner, text) => {
    const { history, ids } = setup();
    history.bridge.on('delete_snapshot', () => answer);
    const { data } = await show();
    act(() => data().handleDeleteClick(ids[2]!, BUDGET));
    await act(() => data().handleDelete());
    const shown = banner === 'error' ? errorBanner() : noticeText();
    // The text exactly, then the banner's close button.
    expect(shown!.textContent).toBe(`${text}✕`);
  });

  it('starts one deletion when confirmed twice at once', async () => {
    const { history, ids } = setup();
    const answer = deferred<unknown>();
    history.bridge.on('delete_snapshot', () => answer.promise);
    const { data } = await show();
    act(() => data().handleDeleteClick(ids[2]!, BUDGET));
    act(() => {
      void data().handleDelete();
      void data().handleDelete();
    });
    await act(async () => answer.resolve(deleteResult('erased', 10)));
    await settle();
    expect(history.bridge.callsOf('delete_snapshot')).toHaveLength(1);
  });

  it('reads the history again after a failure that removed the snapshot all the same', async () => {
    const { history, ids } = setup();
    const notPutBack =
      'Failed to write storage file: Input/output error (os error 5); the previous content could not be put back: out of memory';
    history.bridge.on('delete_snapshot', (args) => {
      history.handlers.delete_snapshot!(args);
      nativeFailure(notPutBack);
    });
    const { data } = await show();
    act(() => data().handleDeleteClick(ids[2]!, BUDGET));
    await act(() => data().handleDelete());
    expect(errorBanner()).toHaveTextContent(`Failed to delete snapshot: ${notPutBack}`);
    await waitFor(() =>
      expect(screen.queryByRole('group', { name: /^Third, / })).not.toBeInTheDocument(),
    );
    expect(row('First draft')).toBeInTheDocument();
  });

  it('keeps everything when the native side refuses', async () => {
    const { history, ids } = setup();
    const refusal =
      'This snapshot now has later versions, so it was not deleted. Choose Delete again to see what deleting it changes.';
    history.bridge.on('delete_snapshot', () => nativeFailure(refusal));
    const { data } = await show();
    act(() => data().handleDeleteClick(ids[2]!, BUDGET));
    await act(() => data().handleDelete());
    expect(errorBanner()).toHaveTextContent(`Failed to delete snapshot: ${refusal}`);
    expect(row('Third')).toBeInTheDocument();
  });
});

describe('Save Recovery Copy', () => {
  it('proposes the suggested name and the workbook’s own type, then says where it went', async () => {
    const seen: FakeArgs[] = [];
    const { history, ids } = setup({
      saveDialog: (options) => {
        seen.push(options);
        return '/home/ana/Desktop/Budget-old.xlsx';
      },
    });
    await show();
    await userEvent.click(
      within(row('First draft')).getByRole('button', { name: 'Save Recovery Copy' }),
    );
    await waitFor(() =>
      expect(noticeText()).toHaveTextContent(
        'Recovery copy saved to /home/ana/Desktop/Budget-old.xlsx. Open this file in Excel to use the recovered version.',
      ),
    );
    expect(seen).toEqual([
      {
        title: 'Save Recovery Copy - choose a new filename',
        defaultPath: `Budget-recovered-${ids[0]!.slice(0, 8)}.xlsx`,
        filters: [{ name: 'Excel workbook', extensions: ['xlsx'] }],
      },
    ]);
    expect(history.bridge.callsOf('save_recovery_copy')).toEqual([
      { snapshotId: ids[0], destination: '/home/ana/Desktop/Budget-old.xlsx' },
    ]);
  });

  it('ends without a word when the dialog is cancelled', async () => {
    const { history, ids } = setup({ saveDialog: () => null });
    const { data } = await show();
    await act(() => data().handleSaveRecoveryCopy(ids[0]!));
    expect(history.bridge.callsOf('save_recovery_copy')).toEqual([]);
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Dismiss notice' })).not.toBeInTheDocument();
    expect(data().recovering).toBe(false);
  });

  it('reports a copy that cannot be written', async () => {
    const { history, ids } = setup({ saveDialog: () => '/home/ana/Budget.xlsx' });
    history.existingFiles.add('/home/ana/Budget.xlsx');
    const { data } = await show();
    await act(() => data().handleSaveRecoveryCopy(ids[0]!));
    expect(errorBanner()).toHaveTextContent(
      'Failed to save recovery copy: A file already exists at that location. Choose a new filename for the recovery copy.',
    );
  });
});
