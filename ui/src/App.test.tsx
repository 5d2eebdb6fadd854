import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import { App } from './App';
import { legalDocumentsVersion } from './docs/legalDocuments';
import { formatTimestamp } from './format';
import { installFakeBridge } from './testing/fakeBridge';
import { installFakeHistory } from './testing/fakeHistory';

describe('the page', () => {
  it('goes from the agreement through opening storage to the List', async () => {
    let accepted = '';
    const bridge = installFakeBridge({
      initialize_app: () => ({
        ready: accepted === legalDocumentsVersion(),
        storage_path: '/home/ana/.morvek/data',
        error: null,
        agreement_required: accepted ? null : legalDocumentsVersion(),
      }),
      accept_agreement: (args) => {
        accepted = String(args.version);
        return null;
      },
    });
    render(<App />);
    await userEvent.click(await screen.findByRole('button', { name: 'Agree and continue' }));
    expect(await screen.findByRole('navigation', { name: 'Main navigation' })).toBeInTheDocument();
    expect(screen.getByRole('heading', { level: 2, name: 'List' })).toBeInTheDocument();
    expect(document.title).toBe('List — MORVEK');
    // Nothing but the start-up handshake runs before storage is open.
    expect(bridge.calls.map((call) => call.cmd).slice(0, 3)).toEqual([
      'initialize_app',
      'accept_agreement',
      'initialize_app',
    ]);
    expect(bridge.calls.slice(3).filter((call) => call.cmd.endsWith('_agreement'))).toEqual([]);
  });

  it('reopens the view of the page’s own address', async () => {
    window.history.replaceState(null, '', '/settings');
    installFakeBridge({
      initialize_app: () => ({
        ready: true,
        storage_path: '/s',
        error: null,
        agreement_required: null,
      }),
    });
    render(<App />);
    expect(await screen.findByRole('heading', { level: 2, name: 'Settings' })).toBeInTheDocument();
  });
});

describe('the main road', () => {
  it('takes, archives, restores, deletes and recovers snapshots, and shows a failed background capture', async () => {
    let now = 1_795_000_000;
    const history = installFakeHistory(
      {
        now: () => now,
        openDialog: () => '/home/ana/Budget.xlsx',
        saveDialog: () => '/home/ana/Desktop/Budget-copy.xlsx',
      },
      {
        initialize_app: () => ({
          ready: true,
          storage_path: '/home/ana/.morvek/data',
          error: null,
          agreement_required: null,
        }),
      },
    );
    const user = userEvent.setup();
    render(<App />);
    expect(
      await screen.findByRole('heading', { level: 3, name: 'No snapshots yet' }),
    ).toBeInTheDocument();

    // The first snapshot: nothing is monitored yet, so the file is chosen.
    await user.type(screen.getByRole('textbox', { name: 'Snapshot note (optional)' }), 'Baseline');
    await user.click(screen.getAllByRole('button', { name: 'Take Snapshot' })[0]!);
    const first = await screen.findByRole('group', { name: /^Baseline, active, / });
    expect(document.querySelector('.status-bar')).toHaveTextContent(
      `Last snapshot: ${formatTimestamp(now)}`,
    );

    // Archive, then Undo.
    await user.click(within(first).getByRole('button', { name: 'Archive' }));
    await user.click(await screen.findByRole('button', { name: 'Undo' }));
    expect(await screen.findByText('Snapshot restored to active.')).toBeInTheDocument();

    // The second snapshot goes to the workbook now monitored.
    now += 60;
    await user.type(
      screen.getByRole('textbox', { name: 'Snapshot note (optional)' }),
      'Q3 added{Enter}',
    );
    expect(await screen.findByRole('group', { name: /^Q3 added, / })).toBeInTheDocument();
    expect(history.bridge.callsOf('plugin:dialog|open')).toHaveLength(1);

    // Deleting the first asks about its later version, then for the word.
    await user.click(
      within(screen.getByRole('group', { name: /^Baseline, / })).getByRole('button', {
        name: 'Archive',
      }),
    );
    await user.click(
      await within(screen.getByRole('group', { name: /^Baseline, archived, / })).findByRole(
        'button',
        { name: 'Delete' },
      ),
    );
    await user.click(screen.getByRole('button', { name: 'Yes, continue' }));
    const confirm = screen.getByRole('dialog', { name: 'Delete Snapshot' });
    await user.type(within(confirm).getByPlaceholderText('DELETE'), 'DELETE');
    await user.click(within(confirm).getByRole('button', { name: 'Delete' }));
    expect(
      await screen.findByText(
        'Snapshot deleted and its stored data erased. The clean-up freed 4 KB.',
      ),
    ).toBeInTheDocument();
    expect(screen.queryByRole('group', { name: /^Baseline, / })).toBeNull();

    // A recovery copy through the save dialog.
    await user.click(
      within(screen.getByRole('group', { name: /^Q3 added, / })).getByRole('button', {
        name: 'Save Recovery Copy',
      }),
    );
    expect(
      await screen.findByText(
        'Recovery copy saved to /home/ana/Desktop/Budget-copy.xlsx. Open this file in Excel to use the recovered version.',
      ),
    ).toBeInTheDocument();

    // A background capture fails while the user looks elsewhere.
    act(() => history.recordCaptureError('Failed to read workbook: /home/ana/Budget.xlsx'));
    expect(await screen.findByText('Automatic snapshot was not saved.')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Dismiss' }));
    await waitFor(() =>
      expect(screen.queryByText('Automatic snapshot was not saved.')).not.toBeInTheDocument(),
    );
  });
});
