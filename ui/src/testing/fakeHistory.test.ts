// The stand-in must answer in the native shapes, key order included: the
// page is tested against it, so a drifted shape would hide a real mismatch.
import { describe, expect, it } from 'vitest';
import { invokeCommand } from '../bridge';
import { installFakeHistory, testUuid, workbookKey } from './fakeHistory';

const T = 1_795_000_000;
const keysOf = (value: unknown) => Object.keys(value as object);
const RECORD_KEYS = ['id', 'content_hash', 'timestamp', 'message', 'parent_ids', 'state'];

function seeded() {
  const history = installFakeHistory({ now: () => T + 900 });
  const ids = history.addWorkbook('/home/ana/Budget.xlsx', [
    { timestamp: T },
    { timestamp: T + 60 },
    { timestamp: T + 120 },
  ]);
  history.addWorkbook('Budget-2019', [{ timestamp: T - 60 }]);
  return { history, ids, budget: workbookKey('/home/ana/Budget.xlsx') };
}

describe('the fake history answers in the native shapes', () => {
  it('for the history queries', async () => {
    const { budget } = seeded();
    const list = await invokeCommand<unknown[]>('list_workbooks');
    expect(list.map(keysOf)).toEqual([
      ['id', 'name', 'path', 'snapshot_count', 'latest_timestamp'],
      ['id', 'name', 'path', 'snapshot_count', 'latest_timestamp'],
    ]);
    expect(list).toEqual([
      {
        id: budget,
        name: 'Budget.xlsx',
        path: '/home/ana/Budget.xlsx',
        snapshot_count: 3,
        latest_timestamp: T + 120,
      },
      {
        id: 'Budget-2019',
        name: 'Budget-2019',
        path: null,
        snapshot_count: 1,
        latest_timestamp: T - 60,
      },
    ]);
    const records = await invokeCommand<unknown[]>('get_snapshots', { workbookId: budget });
    expect(records.map(keysOf)).toEqual([RECORD_KEYS, RECORD_KEYS, RECORD_KEYS]);
    expect(await invokeCommand('get_snapshots', { workbookId: 'file:v1:/nowhere.xlsx' })).toEqual(
      [],
    );
  });

  it('for captures, settings, recovery, deletion and capture errors', async () => {
    const { history, ids } = seeded();
    const capture = await invokeCommand('create_snapshot', {
      workbookPath: '/home/ana/Budget.xlsx',
      message: '  Q3  ',
    });
    expect(keysOf(capture)).toEqual(['workbook_id', ...RECORD_KEYS]);
    expect(capture).toMatchObject({ message: 'Q3', parent_ids: [ids[2]], timestamp: T + 900 });
    expect(keysOf(await invokeCommand('get_settings'))).toEqual([
      'tracking_mode',
      'storage_location',
      'monitored_workbooks',
      'track_unsaved_files',
      'track_all_open_files',
      'retention',
    ]);
    expect(history.settings().monitored_workbooks).toEqual(['/home/ana/Budget.xlsx']);
    expect(keysOf(await invokeCommand('get_recovery_info', { snapshotId: ids[0] }))).toEqual([
      'suggested_name',
      'extension',
    ]);
    const deleted = await invokeCommand('delete_snapshot', {
      snapshotId: ids[0],
      laterVersionsConfirmed: true,
    });
    expect(keysOf(deleted)).toEqual(['stored_data', 'freed_bytes', 'warning']);
    expect(keysOf(await invokeCommand('get_capture_errors'))).toEqual([
      'revision',
      'errors',
      'omitted',
    ]);
  });
});

describe('the fake history behaves as the native side does', () => {
  it('refuses to delete a snapshot with later versions unless confirmed, then relinks them', async () => {
    const { ids, budget } = seeded();
    await expect(
      invokeCommand('delete_snapshot', { snapshotId: ids[1], laterVersionsConfirmed: false }),
    ).rejects.toThrow(
      'This snapshot now has later versions, so it was not deleted. Choose Delete again to see what deleting it changes.',
    );
    await invokeCommand('delete_snapshot', { snapshotId: ids[1], laterVersionsConfirmed: true });
    const records = await invokeCommand<{ id: string; parent_ids: string[] }[]>('get_snapshots', {
      workbookId: budget,
    });
    expect(records.find((r) => r.id === ids[2])!.parent_ids).toEqual([ids[0]]);
  });

  it('reverts by archiving the versions after the target and adding a new head', async () => {
    const { ids, budget } = seeded();
    const head = await invokeCommand<{ id: string; message: string; parent_ids: string[] }>(
      'revert_to_snapshot',
      { workbookId: budget, snapshotId: ids[0] },
    );
    expect(head.message).toBe(`Revert to snapshot ${ids[0]}`);
    expect(head.parent_ids).toEqual([ids[2]]);
    const states = await invokeCommand<{ id: string; state: string }[]>('get_snapshots', {
      workbookId: budget,
    });
    expect(states.map((r) => r.state)).toEqual(['active', 'archived', 'archived', 'active']);
  });

  it('archives a set all or nothing', async () => {
    const { ids, budget } = seeded();
    await expect(
      invokeCommand('set_snapshots_archived', {
        snapshotIds: [ids[0], testUuid(999)],
        archived: true,
      }),
    ).rejects.toThrow(`Snapshot ${testUuid(999)} not found. No snapshots were changed.`);
    const records = await invokeCommand<{ state: string }[]>('get_snapshots', {
      workbookId: budget,
    });
    expect(records.every((r) => r.state === 'active')).toBe(true);
  });

  it('keeps the latest 20 distinct capture errors and clears them by revision', async () => {
    const { history } = seeded();
    for (let i = 1; i <= 21; i += 1) history.recordCaptureError(`Failure ${i}`);
    expect(history.captureErrors()).toMatchObject({ revision: 21, omitted: true });
    expect(history.captureErrors().errors).toHaveLength(20);
    await expect(invokeCommand('dismiss_capture_errors', { through: 22 })).rejects.toThrow(
      'Cannot dismiss capture errors from an unknown revision',
    );
    expect(await invokeCommand('dismiss_capture_errors', { through: 21 })).toEqual({
      revision: 22,
      errors: [],
      omitted: false,
    });
  });
});
