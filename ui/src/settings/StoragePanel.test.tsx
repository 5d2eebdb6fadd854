import { act, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import { deferred, nativeFailure } from '../testing/fakeBridge';
import type { RetentionJson } from '../testing/fakeHistory';
import {
  installFakeSettings,
  storageUsage,
  type FakeSettingsOptions,
} from '../testing/fakeSettings';
import { renderSettings, settle, tab } from '../testing/renderSettings';
import {
  confirmMessage,
  count,
  limitValue,
  retentionCandidate,
  retentionJson,
  savedMessage,
} from './retentionModel';

async function openStorage(options: FakeSettingsOptions = {}) {
  const fake = installFakeSettings(options);
  renderSettings();
  await settle();
  await userEvent.click(tab('Storage'));
  await settle();
  return fake;
}

const radio = (name: string) => screen.getByRole('radio', { name: new RegExp(`^${name}`) });
const daysField = () => screen.getByRole('textbox', { name: 'Days to keep' });
const versionsField = () =>
  screen.getByRole('textbox', { name: 'Snapshots to keep for each workbook' });
const save = () => screen.getByRole('button', { name: 'Save' });
const dialog = () => screen.getByRole('dialog', { name: 'Remove older snapshots?' });
const figure = (term: string) => screen.getByText(term, { selector: 'dt' }).nextElementSibling;

async function typeDays(text: string) {
  await userEvent.click(daysField());
  await userEvent.clear(daysField());
  if (text !== '') await userEvent.type(daysField(), text);
}

describe('the limit text', () => {
  it.each([
    ['1', 1],
    ['14', 14],
    [' 14 ', 14],
    ['\t30\n', 30],
    ['9999999', 9999999],
    ['0', null],
    ['07', null],
    ['1.5', null],
    ['1,000', null],
    ['', null],
    ['   ', null],
    ['-3', null],
    ['+3', null],
    ['1e3', null],
    ['10000000', null],
    ['١٢', null],
  ])('%j counts as %s', (text, value) => {
    expect(limitValue(text)).toBe(value);
  });

  it('makes a candidate only of a valid text, written "keep" first', () => {
    expect(retentionCandidate('all', 'x', 'y')).toEqual({ keep: 'all' });
    expect(retentionCandidate('days', ' 7 ', 'y')).toEqual({ keep: 'days', days: 7 });
    expect(retentionCandidate('days', '0', '5')).toBeNull();
    expect(retentionCandidate('versions', 'x', '5')).toEqual({ keep: 'versions', versions: 5 });
    expect(retentionJson({ days: 7, keep: 'days' } as RetentionJson)).toBe(
      '{"keep":"days","days":7}',
    );
  });

  it.each([
    [{ snapshots: 1, workbooks: 1 }, 'This removes 1 snapshot from 1 workbook now'],
    [{ snapshots: 1234, workbooks: 12 }, 'This removes 1,234 snapshots from 12 workbooks now'],
    [{ snapshots: 0, workbooks: 0 }, 'No snapshot is past this limit now.'],
  ])('a preview of %j reads "%s..."', (preview, start) => {
    expect(confirmMessage(preview).startsWith(start)).toBe(true);
  });

  it.each([
    [0, 0, 'Saved.'],
    [1, 2048, 'Saved. 1 snapshot removed (2 KB freed).'],
    [1500, 5 * 1024 * 1024, 'Saved. 1,500 snapshots removed (5 MB freed).'],
  ])('a result removing %s (%s bytes) reads %j', (removed_snapshots, freed_bytes, text) => {
    expect(savedMessage({ removed_snapshots, freed_bytes })).toBe(text);
  });

  it('counts with grouping and the plural', () => {
    expect([count(0, 'a', 'as'), count(1, 'a', 'as'), count(1204, 'a', 'as')]).toEqual([
      '0 as',
      '1 a',
      '1,204 as',
    ]);
  });
});

describe('the storage use', () => {
  it('shows the location and the figures', async () => {
    await openStorage({
      settings: { storage_location: '/home/ana/.morvek/data' },
      usage: storageUsage({
        snapshots: 1204,
        workbooks: 3,
        stored_bytes: 1536,
        free_bytes: 1048576,
      }),
    });
    expect(screen.getByText('/home/ana/.morvek/data')).toBeInTheDocument();
    expect(figure('Snapshots')).toHaveTextContent(/^1,204 in 3 workbooks$/);
    expect(figure('Stored snapshot data')).toHaveTextContent(/^1.5 KB$/);
    expect(figure('Free on this drive')).toHaveTextContent(/^1 MB$/);
    expect(
      screen.getByText('Capture pauses while this drive has less than 1 GB free.'),
    ).toBeInTheDocument();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('warns of a paused capture, held-back clean-up and an unknown free space', async () => {
    await openStorage({
      usage: storageUsage({
        snapshots: 12,
        workbooks: 1,
        free_bytes: null,
        capture_paused: true,
        clean_up_blocked: 'Another MORVEK process holds the objects lock.',
      }),
    });
    expect(figure('Snapshots')).toHaveTextContent(/^12 in 1 workbook$/);
    expect(figure('Free on this drive')).toHaveTextContent(/^Unknown$/);
    expect(screen.getAllByRole('alert').map((alert) => alert.textContent)).toEqual([
      'Data of deleted snapshots is still in the storage folder. Another MORVEK process holds the objects lock.',
      'Capture is paused: this drive has less than 1 GB free. Free up space on the drive, or delete snapshots you no longer need. Capture starts again by itself.',
    ]);
  });

  it.each([
    ['a failure', () => nativeFailure('Storage is not open'), 'Storage is not open'],
    ['an empty answer', () => null, 'The figures are unavailable.'],
  ])('reports %s', async (_, answer, text) => {
    const fake = installFakeSettings();
    fake.bridge.on('get_storage_usage', answer);
    renderSettings();
    await settle();
    await userEvent.click(tab('Storage'));
    await settle();
    expect(screen.getByRole('alert')).toHaveTextContent(`Storage use could not be read: ${text}`);
  });

  it('shows "Loading…" until the figures arrive', async () => {
    const fake = installFakeSettings();
    const figures = deferred<unknown>();
    fake.bridge.on('get_storage_usage', () => figures.promise);
    renderSettings();
    await settle();
    await userEvent.click(tab('Storage'));
    const panel = screen.getByRole('region', { name: 'Storage use' });
    expect(within(panel).getByText('Loading…')).toBeInTheDocument();
    await act(async () => figures.resolve(storageUsage({ snapshots: 2, workbooks: 2 })));
    expect(figure('Snapshots')).toHaveTextContent('2 in 2 workbooks');
  });
});

describe('the retention editor', () => {
  it('starts from settings without a limit at "Every snapshot", 30 and 50, with Save off', async () => {
    const fake = installFakeSettings();
    fake.bridge.on('get_settings', () => {
      const rest: Partial<ReturnType<typeof fake.settings>> = { ...fake.settings() };
      delete rest.retention;
      return rest;
    });
    renderSettings();
    await settle();
    await userEvent.click(tab('Storage'));
    expect(radio('Every snapshot')).toBeChecked();
    expect(daysField()).toHaveValue('30');
    expect(versionsField()).toHaveValue('50');
    expect(daysField()).toHaveAttribute('inputmode', 'numeric');
    expect(save()).toBeDisabled();
  });

  it.each(['0', '1.5', '07', ''])(
    'refuses the days text %j with its message and Save off',
    async (text) => {
      await openStorage();
      await typeDays(text);
      expect(radio('From the last')).toBeChecked();
      expect(daysField()).toHaveValue(text);
      expect(daysField()).toHaveAttribute('aria-invalid', 'true');
      expect(screen.getByText('Enter a whole number, 1 or more.')).toBeInTheDocument();
      expect(save()).toBeDisabled();
    },
  );

  it('takes " 14 " and enables Save; going back to the saved choice disables it', async () => {
    await openStorage({ settings: { retention: { keep: 'versions', versions: 5 } } });
    expect(radio('The newest')).toBeChecked();
    expect(versionsField()).toHaveValue('5');
    await typeDays(' 14 ');
    expect(daysField()).not.toHaveAttribute('aria-invalid');
    expect(screen.queryByText('Enter a whole number, 1 or more.')).toBeNull();
    expect(save()).toBeEnabled();
    await userEvent.click(radio('The newest'));
    expect(save()).toBeDisabled();
  });

  it('previews a day limit, asks, and saves with the confirmed number', async () => {
    const fake = await openStorage({
      preview: () => ({ snapshots: 5, workbooks: 2 }),
      usage: storageUsage({ snapshots: 12, workbooks: 2 }),
    });
    await typeDays('7');
    await userEvent.click(save());
    await settle();
    expect(fake.bridge.callsOf('preview_retention')).toEqual([
      { retention: { keep: 'days', days: 7 } },
    ]);
    expect(within(dialog()).getByText(/^This removes/)).toHaveTextContent(
      'This removes 5 snapshots from 2 workbooks now, and others as they pass the limit. Their stored data is erased. This cannot be undone.',
    );
    expect(fake.bridge.callsOf('set_retention')).toHaveLength(0);

    fake.bridge.on('get_storage_usage', () => storageUsage({ snapshots: 7, workbooks: 2 }));
    await userEvent.click(within(dialog()).getByRole('button', { name: 'Remove and save' }));
    await settle();
    expect(fake.bridge.callsOf('set_retention')).toEqual([
      { retention: { keep: 'days', days: 7 }, confirmed: 5 },
    ]);
    expect(JSON.stringify(fake.bridge.callsOf('set_retention')[0])).toBe(
      '{"retention":{"keep":"days","days":7},"confirmed":5}',
    );
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.getByText('Saved. 5 snapshots removed (5 KB freed).')).toBeInTheDocument();
    // The settings and the figures are read afresh, and the new limit is the baseline.
    expect(fake.bridge.callsOf('get_settings')).toHaveLength(2);
    expect(figure('Snapshots')).toHaveTextContent('7 in 2 workbooks');
    expect(save()).toBeDisabled();
  });

  it('asks with "Save limit" when nothing is past the limit, and confirms 0', async () => {
    const fake = await openStorage({ preview: () => ({ snapshots: 0, workbooks: 0 }) });
    await userEvent.click(radio('The newest'));
    await userEvent.click(save());
    await settle();
    expect(within(dialog()).getByText(/^No snapshot is past this limit now\./)).toBeInTheDocument();
    await userEvent.click(within(dialog()).getByRole('button', { name: 'Save limit' }));
    await settle();
    expect(fake.bridge.callsOf('set_retention')).toEqual([
      { retention: { keep: 'versions', versions: 50 }, confirmed: 0 },
    ]);
    expect(screen.getByText('Saved.')).toBeInTheDocument();
  });

  it.each(['Cancel', 'Close modal', 'Escape'])(
    'saves nothing when the dialog is left with %s',
    async (how) => {
      const fake = await openStorage({ preview: () => ({ snapshots: 3, workbooks: 1 }) });
      await typeDays('7');
      await userEvent.click(save());
      await settle();
      if (how === 'Escape') await userEvent.keyboard('{Escape}');
      else await userEvent.click(within(dialog()).getByRole('button', { name: how }));
      expect(screen.queryByRole('dialog')).toBeNull();
      expect(fake.bridge.callsOf('set_retention')).toHaveLength(0);
      expect(save()).toBeEnabled();
    },
  );

  it('saves "Every snapshot" at once, without a preview', async () => {
    const fake = await openStorage({ settings: { retention: { keep: 'days', days: 30 } } });
    await userEvent.click(radio('Every snapshot'));
    await userEvent.click(save());
    await settle();
    expect(fake.bridge.callsOf('preview_retention')).toHaveLength(0);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(fake.bridge.callsOf('set_retention')).toEqual([
      { retention: { keep: 'all' }, confirmed: 0 },
    ]);
  });

  it('shows the result with its warning', async () => {
    const fake = await openStorage({ preview: () => ({ snapshots: 1, workbooks: 1 }) });
    fake.bridge.on('set_retention', () => ({
      settings: { ...fake.settings(), retention: { keep: 'days', days: 7 } },
      removed_snapshots: 1,
      freed_bytes: 2048,
      warning: 'The limit was saved but not applied: storage is busy.',
    }));
    await typeDays('7');
    await userEvent.click(save());
    await settle();
    await userEvent.click(within(dialog()).getByRole('button', { name: 'Remove and save' }));
    await settle();
    expect(screen.getByText('Saved. 1 snapshot removed (2 KB freed).')).toBeInTheDocument();
    expect(screen.getByRole('alert')).toHaveTextContent(
      'The limit was saved but not applied: storage is busy.',
    );
  });

  it('shows the refusal of a preview beyond the native range and saves nothing', async () => {
    const fake = await openStorage();
    await typeDays('40000');
    await userEvent.click(save());
    await settle();
    expect(screen.getByRole('alert')).toHaveTextContent('Days must be between 1 and 36500');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(fake.bridge.callsOf('set_retention')).toHaveLength(0);
  });

  it('keeps the baseline when the save is refused, so Save stays on', async () => {
    let removable = 2;
    const fake = await openStorage({ preview: () => ({ snapshots: removable, workbooks: 1 }) });
    await typeDays('7');
    await userEvent.click(save());
    await settle();
    removable = 3;
    await userEvent.click(within(dialog()).getByRole('button', { name: 'Remove and save' }));
    await settle();
    expect(screen.getByRole('alert')).toHaveTextContent(
      'The limit now removes more snapshots than you confirmed. Try again.',
    );
    expect(fake.settings().retention).toEqual({ keep: 'all' });
    expect(save()).toBeEnabled();
  });

  it('reads the stored limit and figures again after a failure whose change stayed', async () => {
    const fake = await openStorage({
      preview: () => ({ snapshots: 4, workbooks: 1 }),
      usage: storageUsage({ snapshots: 12, workbooks: 1 }),
    });
    const notPutBack =
      'Failed to write storage file: Input/output error (os error 5); the previous content could not be put back: out of memory';
    fake.bridge.on('set_retention', (args) => {
      fake.handlers.set_retention!(args);
      fake.bridge.on('get_storage_usage', () => storageUsage({ snapshots: 8, workbooks: 1 }));
      nativeFailure(notPutBack);
    });
    await typeDays('7');
    await userEvent.click(save());
    await settle();
    await userEvent.click(within(dialog()).getByRole('button', { name: 'Remove and save' }));
    await settle();
    expect(screen.getByRole('alert')).toHaveTextContent(notPutBack);
    expect(fake.bridge.callsOf('get_settings')).toHaveLength(2);
    expect(figure('Snapshots')).toHaveTextContent('8 in 1 workbook');
    // The limit the user chose is the stored one now: saving it again changes nothing.
    expect(daysField()).toHaveValue('7');
    expect(save()).toBeDisabled();
  });

  it('holds its controls while a preview runs', async () => {
    const fake = await openStorage();
    const preview = deferred<unknown>();
    fake.bridge.on('preview_retention', () => preview.promise);
    await typeDays('7');
    await userEvent.click(save());
    expect(screen.getByRole('button', { name: 'Saving…' })).toBeDisabled();
    expect(daysField()).toBeDisabled();
    expect(radio('Every snapshot')).toBeDisabled();
    await act(async () => preview.resolve({ snapshots: 1, workbooks: 1 }));
    expect(dialog()).toBeInTheDocument();
  });

  it('starts afresh from the saved limit when the tab is shown again', async () => {
    await openStorage({ settings: { retention: { keep: 'days', days: 90 } } });
    await typeDays('7');
    await userEvent.click(tab('General'));
    await userEvent.click(tab('Storage'));
    expect(daysField()).toHaveValue('90');
    expect(save()).toBeDisabled();
  });
});
