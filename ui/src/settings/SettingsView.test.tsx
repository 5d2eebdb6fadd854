import { act, fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { SHORTCUT_TABLE } from '../keyboard/shortcutTable';
import { deferred, nativeFailure, removeBridge } from '../testing/fakeBridge';
import { settingsRecord } from '../testing/fakeHistory';
import { installFakeSettings, type FakeSettings } from '../testing/fakeSettings';
import { renderSettings, settle, tab } from '../testing/renderSettings';
import { workbookFileName } from './FilesPanel';
import { SettingsView } from './SettingsView';

const BUDGET = '/home/ana/Documents/Budget.xlsx';
const LEDGER = 'C:\\Users\\ana\\Ledger.xlsm';
const OTHER = '/home/ana/Other.xlsx';
const NOT_PUT_BACK =
  'Failed to write storage file: Input/output error (os error 5); the previous content could not be put back: out of memory';

const press = (key: string, init: KeyboardEventInit = {}) =>
  act(() => {
    fireEvent.keyDown(document.activeElement ?? document.body, { key, ...init });
  });
const mode = () => screen.getByRole('combobox', { name: 'Tracking mode' });
const saveButton = () => screen.getByRole('button', { name: 'Save Settings' });

describe('the settings holder', () => {
  it('loads nothing before Settings opens, then shows "Loading settings..." until the answer', async () => {
    const fake = installFakeSettings({ settings: { tracking_mode: 'manual' } });
    const answer = deferred<unknown>();
    fake.bridge.on('get_settings', () => answer.promise);
    renderSettings('/');
    await settle();
    expect(fake.bridge.callsOf('get_settings')).toHaveLength(0);

    await userEvent.click(screen.getByRole('link', { name: 'Go to Settings' }));
    expect(document.title).toBe('Settings — MORVEK');
    expect(screen.getByText('Loading settings...')).toBeInTheDocument();
    expect(saveButton()).toBeDisabled();
    expect(fake.bridge.callsOf('get_settings')).toEqual([{}]);

    await act(async () => answer.resolve(fake.settings()));
    expect(mode()).toHaveValue('manual');
    expect(saveButton()).toBeEnabled();
  });

  it('keeps an unsaved mode across tabs, another view and the reload, and stores nothing', async () => {
    const fake = installFakeSettings({ settings: { tracking_mode: 'automatic' } });
    renderSettings();
    await settle();
    await userEvent.selectOptions(mode(), 'Snapshot on save');
    expect(screen.getByText(/^Captures follow detected saves\./)).toBeInTheDocument();

    await userEvent.click(tab('Files'));
    await userEvent.click(tab('General'));
    expect(mode()).toHaveValue('on_save');

    await userEvent.click(screen.getByRole('link', { name: 'Go to List' }));
    await userEvent.click(screen.getByRole('link', { name: 'Go to Settings' }));
    await settle();
    expect(fake.bridge.callsOf('get_settings')).toHaveLength(2);
    expect(mode()).toHaveValue('on_save');
    expect(fake.bridge.callsOf('update_settings')).toHaveLength(0);
    expect(fake.settings().tracking_mode).toBe('automatic');
  });

  it('saves both fields with Ctrl+S and shows the success for 3 s', async () => {
    vi.useFakeTimers();
    const fake = installFakeSettings({
      settings: { tracking_mode: 'automatic', track_all_open_files: true },
    });
    renderSettings();
    await settle();
    act(() => {
      fireEvent.change(mode(), { target: { value: 'manual' } });
    });
    act(() => (document.activeElement as HTMLElement | null)?.blur());
    press('s', { ctrlKey: true });
    await settle();
    expect(fake.bridge.callsOf('update_settings')).toEqual([
      { settings: { tracking_mode: 'manual', track_all_open_files: true } },
    ]);
    expect(screen.getByRole('status')).toHaveTextContent('Settings saved successfully!');
    expect(fake.settings().tracking_mode).toBe('manual');

    await act(() => vi.advanceTimersByTimeAsync(2999));
    expect(screen.getByText('Settings saved successfully!')).toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(screen.queryByText('Settings saved successfully!')).toBeNull();
  });

  it('drops the edits once saved, so a later reload shows the stored record', async () => {
    const fake = installFakeSettings({
      settings: { tracking_mode: 'automatic', track_all_open_files: false },
    });
    renderSettings();
    await settle();
    await userEvent.selectOptions(mode(), 'Manual snapshots only');
    await userEvent.click(saveButton());
    await settle();
    expect(screen.getByRole('status')).toHaveTextContent('Settings saved successfully!');

    // The stored preferences change elsewhere (another window, the command
    // line tool); the next opening must show them, not the saved edit.
    fake.bridge.on('get_settings', () =>
      settingsRecord({ tracking_mode: 'on_save', track_all_open_files: true }),
    );
    await userEvent.click(screen.getByRole('link', { name: 'Go to List' }));
    await userEvent.click(screen.getByRole('link', { name: 'Go to Settings' }));
    await settle();
    expect(fake.bridge.callsOf('get_settings')).toHaveLength(2);
    expect(mode()).toHaveValue('on_save');
    expect(screen.getByRole('checkbox', { name: 'Include detected open workbooks' })).toBeChecked();
  });

  it('holds the success while another view is shown, and gives it a fresh 3 s on return', async () => {
    vi.useFakeTimers();
    installFakeSettings();
    renderSettings();
    await settle();
    act(() => {
      fireEvent.click(saveButton());
    });
    await settle();
    await act(() => vi.advanceTimersByTimeAsync(2000));
    act(() => {
      fireEvent.click(screen.getByRole('link', { name: 'Go to List' }));
    });
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    act(() => {
      fireEvent.click(screen.getByRole('link', { name: 'Go to Settings' }));
    });
    await settle();
    await act(() => vi.advanceTimersByTimeAsync(2999));
    expect(screen.getByRole('status')).toHaveTextContent('Settings saved successfully!');
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('ignores Ctrl+S while the focus is in the tracking-mode list', async () => {
    const fake = installFakeSettings();
    renderSettings();
    await settle();
    mode().focus();
    press('s', { ctrlKey: true });
    await settle();
    expect(fake.bridge.callsOf('update_settings')).toHaveLength(0);
  });

  it('gives up a load after 15 s, and Try Again asks again', async () => {
    vi.useFakeTimers();
    const fake = installFakeSettings();
    fake.bridge.on('get_settings', () => new Promise(() => {}));
    renderSettings();
    await act(() => vi.advanceTimersByTimeAsync(14_999));
    expect(screen.getByText('Loading settings...')).toBeInTheDocument();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(screen.getByRole('alert')).toHaveTextContent(
      'Failed to load settings: Request timed out. Try again.',
    );

    fake.bridge.on('get_settings', () => settingsRecord({ tracking_mode: 'manual' }));
    act(() => {
      fireEvent.click(screen.getByRole('button', { name: 'Try Again' }));
    });
    await settle();
    expect(fake.bridge.callsOf('get_settings')).toHaveLength(2);
    expect(mode()).toHaveValue('manual');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('keeps the previous record and the edits when a reload fails', async () => {
    const fake = installFakeSettings({ settings: { monitored_workbooks: [BUDGET] } });
    renderSettings();
    await settle();
    await userEvent.click(
      screen.getByRole('checkbox', { name: 'Include detected open workbooks' }),
    );
    fake.bridge.on('get_settings', () => nativeFailure('Settings lock poisoned'));
    await userEvent.click(screen.getByRole('link', { name: 'Go to List' }));
    await userEvent.click(screen.getByRole('link', { name: 'Go to Settings' }));
    await settle();

    expect(screen.getByRole('alert')).toHaveTextContent(
      'Failed to load settings: Settings lock poisoned Showing previously loaded settings; your edits are retained.',
    );
    expect(screen.getByRole('checkbox', { name: 'Include detected open workbooks' })).toBeChecked();
    await userEvent.click(tab('Files'));
    expect(screen.getByText(BUDGET)).toBeInTheDocument();
  });

  it.each([
    [
      'a refusal of the native side',
      (fake: FakeSettings) => fake.bridge.on('update_settings', () => nativeFailure('Disk full')),
      'Disk full',
    ],
    [
      'a missing backend',
      () => removeBridge(),
      'Error: Unable to load data. The desktop backend may be starting up — please try again in a moment.',
    ],
  ])('shows %s of a save above the tabs and keeps the edits', async (_, fail, text) => {
    const fake = installFakeSettings({ settings: { tracking_mode: 'automatic' } });
    renderSettings();
    await settle();
    await userEvent.selectOptions(mode(), 'Manual snapshots only');
    fail(fake);
    await userEvent.click(saveButton());
    await settle();
    // The settings are read again after the failure; without a backend that
    // fails too, and says so beside it.
    const alerts = screen.getAllByRole('alert').map((alert) => alert.textContent);
    expect(alerts.some((shown) => shown.includes(`Failed to save settings: ${text}`))).toBe(true);
    expect(mode()).toHaveValue('manual');
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('reads the settings again after a failed save whose change stayed', async () => {
    const fake = installFakeSettings({ settings: { tracking_mode: 'automatic' } });
    fake.bridge.on('update_settings', (args) => {
      fake.handlers.update_settings!(args);
      nativeFailure(NOT_PUT_BACK);
    });
    renderSettings();
    await settle();
    await userEvent.selectOptions(mode(), 'Manual snapshots only');
    await userEvent.click(saveButton());
    await settle();
    expect(screen.getByRole('alert')).toHaveTextContent(`Failed to save settings: ${NOT_PUT_BACK}`);
    expect(fake.bridge.callsOf('get_settings')).toHaveLength(2);
    expect(fake.settings().tracking_mode).toBe('manual');
    expect(mode()).toHaveValue('manual');
  });

  it('runs one operation at a time, and a reload due meanwhile follows it', async () => {
    const fake = installFakeSettings({ settings: { monitored_workbooks: [BUDGET] } });
    const saved = deferred<unknown>();
    fake.bridge.on('update_settings', () => saved.promise);
    renderSettings();
    await settle();
    await userEvent.click(saveButton());
    await userEvent.click(tab('Files'));
    expect(screen.getByRole('button', { name: 'Add Workbook' })).toBeDisabled();
    expect(screen.getByRole('button', { name: `Remove workbook ${BUDGET}` })).toBeDisabled();
    press('s', { ctrlKey: true });

    await userEvent.click(screen.getByRole('link', { name: 'Go to List' }));
    await userEvent.click(screen.getByRole('link', { name: 'Go to Settings' }));
    await settle();
    expect(fake.bridge.callsOf('get_settings')).toHaveLength(1);

    await act(async () => saved.resolve(fake.settings()));
    await settle();
    expect(fake.bridge.callsOf('update_settings')).toHaveLength(1);
    expect(fake.bridge.callsOf('get_settings')).toHaveLength(2);
  });

  it('is required around the view', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => render(<SettingsView />)).toThrow(
      'Settings must be rendered inside SettingsDataProvider',
    );
  });
});

describe('the General tab', () => {
  it.each([
    ['automatic', 'MORVEK checks monitored files', 'Every minute (Recommended)'],
    ['on_save', 'Captures follow detected saves', 'Snapshot on save'],
    ['manual', null, 'Manual snapshots only'],
  ] as const)('in mode %s shows its note', async (tracking_mode, note, label) => {
    installFakeSettings({ settings: { tracking_mode } });
    renderSettings();
    await settle();
    expect(within(mode()).getByRole('option', { selected: true })).toHaveTextContent(label);
    const notes = ['MORVEK checks monitored files', 'Captures follow detected saves'];
    for (const text of notes) {
      const shown = screen.queryByText((content) => content.startsWith(text));
      if (text === note) expect(shown).toBeInTheDocument();
      else expect(shown).toBeNull();
    }
  });
});

describe('the Files tab', () => {
  it('adds a workbook chosen in the open dialog and lists it by name and path', async () => {
    const fake = installFakeSettings({
      settings: { monitored_workbooks: [LEDGER] },
      openDialog: () => BUDGET,
    });
    renderSettings();
    await settle();
    await userEvent.click(tab('Files'));
    await userEvent.click(screen.getByRole('button', { name: 'Add Workbook' }));
    await settle();
    expect(fake.bridge.callsOf('plugin:dialog|open')).toEqual([
      {
        options: {
          multiple: false,
          filters: [{ name: 'Excel Files', extensions: ['xlsx', 'xlsm'] }],
        },
      },
    ]);
    expect(fake.bridge.callsOf('add_monitored_workbook')).toEqual([{ path: BUDGET }]);
    const rows = within(screen.getByRole('list', { name: 'Monitored workbooks' }))
      .getAllByRole('listitem')
      .map((row) => row.textContent);
    expect(rows).toEqual([`Ledger.xlsm${LEDGER}`, `Budget.xlsx${BUDGET}`]);
  });

  it('changes nothing when the dialog is cancelled', async () => {
    const fake = installFakeSettings({ openDialog: () => null });
    renderSettings();
    await settle();
    await userEvent.click(tab('Files'));
    await userEvent.click(screen.getByRole('button', { name: 'Add Workbook' }));
    await settle();
    expect(fake.bridge.callsOf('add_monitored_workbook')).toHaveLength(0);
    expect(screen.getByText('No files being monitored')).toBeInTheDocument();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByRole('button', { name: 'Add Workbook' })).toBeEnabled();
  });

  it.each([
    ['add', 'add_monitored_workbook', 'Add Workbook', 'Failed to add workbook: '],
    [
      'remove',
      'remove_monitored_workbook',
      `Remove workbook ${BUDGET}`,
      'Failed to remove workbook: ',
    ],
  ])('shows a failed %s and keeps the list', async (_, command, button, prefix) => {
    const fake = installFakeSettings({
      settings: { monitored_workbooks: [BUDGET] },
      openDialog: () => '/home/ana/Other.xlsx',
    });
    fake.bridge.on(command, () => nativeFailure('Settings lock poisoned'));
    renderSettings();
    await settle();
    await userEvent.click(tab('Files'));
    await userEvent.click(screen.getByRole('button', { name: button }));
    await settle();
    expect(screen.getByRole('alert')).toHaveTextContent(`${prefix}Settings lock poisoned`);
    expect(screen.getByText(BUDGET)).toBeInTheDocument();
  });

  it.each([
    ['add', 'add_monitored_workbook', 'Add Workbook', [BUDGET, OTHER]],
    ['remove', 'remove_monitored_workbook', `Remove workbook ${BUDGET}`, []],
  ])(
    'reads the settings again after a failed %s whose change stayed',
    async (_, command, button, stored) => {
      const fake = installFakeSettings({
        settings: { monitored_workbooks: [BUDGET] },
        openDialog: () => OTHER,
      });
      fake.bridge.on(command, (args) => {
        fake.handlers[command]!(args);
        nativeFailure(NOT_PUT_BACK);
      });
      renderSettings();
      await settle();
      await userEvent.click(tab('Files'));
      await userEvent.click(screen.getByRole('button', { name: button }));
      await settle();
      expect(screen.getByRole('alert')).toHaveTextContent(NOT_PUT_BACK);
      expect(fake.settings().monitored_workbooks).toEqual(stored);
      for (const path of [BUDGET, OTHER]) {
        if (stored.includes(path)) expect(screen.getByText(path)).toBeInTheDocument();
        else expect(screen.queryByText(path)).toBeNull();
      }
    },
  );

  it('removes a workbook at once, without asking', async () => {
    const fake = installFakeSettings({ settings: { monitored_workbooks: [BUDGET, LEDGER] } });
    renderSettings();
    await settle();
    await userEvent.click(tab('Files'));
    const remove = screen.getByRole('button', { name: `Remove workbook ${BUDGET}` });
    expect(remove).toHaveAttribute('title', 'Remove workbook');
    await userEvent.click(remove);
    await settle();
    expect(fake.bridge.callsOf('remove_monitored_workbook')).toEqual([{ path: BUDGET }]);
    expect(screen.queryByText(BUDGET)).toBeNull();
    expect(screen.getByText(LEDGER)).toBeInTheDocument();
  });

  it.each([
    ['/home/ana/Budget.xlsx', 'Budget.xlsx'],
    ['C:\\Books\\Q3.xlsm', 'Q3.xlsm'],
    ['C:\\Books/mixed\\last.xlsx', 'last.xlsx'],
    ['Budget.xlsx', 'Budget.xlsx'],
    ['/home/ana/', '/home/ana/'],
  ])('names %s as %s', (path, name) => {
    expect(workbookFileName(path)).toBe(name);
  });
});

describe('the tabs', () => {
  it('answer the keys that the shortcut overlay lists for Settings', async () => {
    const fake = installFakeSettings();
    renderSettings();
    await settle();
    const listed = SHORTCUT_TABLE.filter((entry) => entry.scope?.includes('settings'));
    const expected: Record<string, string> = {
      'tab-1': 'General',
      'tab-2': 'Files',
      'tab-3': 'Storage',
      'tab-5': 'About',
    };
    for (const entry of listed) {
      if (entry.id === 'save-settings') continue;
      press(entry.keys);
      expect(tab(expected[entry.id]!)).toHaveAttribute('aria-selected', 'true');
    }
    expect(listed.map((entry) => entry.id).sort()).toEqual(
      [...Object.keys(expected), 'save-settings'].sort(),
    );
    const save = listed.find((entry) => entry.id === 'save-settings')!;
    press('s', { ctrlKey: save.keys === 'Ctrl+S' });
    await settle();
    expect(fake.bridge.callsOf('update_settings')).toHaveLength(1);
  });

  it.each([
    [null, 'General'],
    ['first', 'General'],
    ['last', 'About'],
  ] as const)('entered through the ring from side %s, open on %s', async (entry, name) => {
    installFakeSettings();
    renderSettings('/settings', { step: null, entry });
    await settle();
    expect(tab(name)).toHaveAttribute('aria-selected', 'true');
  });

  it('are stops of the ring until the last one in each direction', async () => {
    installFakeSettings();
    const { ring } = renderSettings();
    await settle();
    const steps: [1 | -1, boolean, string][] = [
      [1, true, 'Files'],
      [1, true, 'Storage'],
      [1, true, 'About'],
      [1, false, 'About'],
      [-1, true, 'Storage'],
      [-1, true, 'Files'],
      [-1, true, 'General'],
      [-1, false, 'General'],
    ];
    for (const [direction, taken, name] of steps) {
      let answer = false;
      act(() => {
        answer = ring.step!(direction);
      });
      expect([direction, answer]).toEqual([direction, taken]);
      expect(tab(name)).toHaveAttribute('aria-selected', 'true');
    }
  });
});
