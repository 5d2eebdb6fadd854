// The main road through the List in the real window, with real workbooks:
// a first snapshot taken through the native open dialog, then archive and
// undo, a recovery copy through the native save dialog, revert, fork and
// delete with its confirmations, each checked both on the page and in the
// history the native side keeps. Names and notes that look like markup show
// as text and run nothing.
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { artifacts, nativeValue, startWithWorkbook } from './app.mjs';
import { answerOpenDialog, answerSaveDialog } from './dialogs.mjs';
import {
  buttonNamed,
  clickButton,
  dialogTitled,
  elementAt,
  labelled,
  placeOf,
  rowOf,
  textsOf,
  waitForElement,
  waitForGone,
  waitForNotice,
} from './page.mjs';

const NOTE_FIELD = labelled('Snapshot note (optional)');
const RECOVERY_TITLE = 'Save Recovery Copy - choose a new filename';
// WebDriver's key for Backspace.
const BACKSPACE = '\uE003';

// The state a snapshot row shows; its label is "<message>, <state>, <time>".
const rowStateScript = (message) =>
  `const row = ${elementAt(rowOf(message))};
   return row === null ? null : row.getAttribute('aria-label').slice(${message.length + 2}).split(', ')[0];`;

const rowState = (session, message) => session.execute(rowStateScript(message));

const waitForRowState = (session, message, state) =>
  session.waitFor(
    `the row "${message}" to be ${state}`,
    `return (() => { ${rowStateScript(message)} })() === ${JSON.stringify(state)};`,
  );

async function takeSnapshot(session, note) {
  const field = await waitForElement(session, 'the note field', NOTE_FIELD);
  await session.type(field, note);
  await clickButton(session, 'Take Snapshot');
}

// The workbook's snapshots as the native side keeps them, by message.
async function storedSnapshots(session, workbookId) {
  const records = await nativeValue(session, 'get_snapshots', { workbookId });
  return new Map(records.map((record) => [record.message, record]));
}

describe('the List on real workbooks', () => {
  let home;
  let app;
  let books;
  let budget;
  let workbookId;

  before(async () => {
    ({ home, app, books, path: budget } = await startWithWorkbook('ledger', 'Budget.xlsx'));
  });

  after(async () => {
    await app?.close();
    home?.remove();
  });

  test('with nothing monitored, Take Snapshot asks for the workbook in the native dialog', async () => {
    const { session } = app;
    await waitForElement(session, 'the empty List', `//h3[normalize-space()='No snapshots yet']`);
    // Once the first history load is over (Take Snapshot waits for it).
    await waitForElement(session, 'Take Snapshot', buttonNamed('Take Snapshot'));
    const heading = await placeOf(session, `//h2[@id='view-heading']`);
    await takeSnapshot(session, 'First version');
    // The line shown while the dialog is open moves nothing on the page.
    await waitForNotice(session, 'Choose a saved workbook in the file dialog...');
    assert.deepEqual(await placeOf(session, `//h2[@id='view-heading']`), heading);
    await answerOpenDialog(budget);
    await waitForElement(session, 'the first snapshot', rowOf('First version'));

    assert.deepEqual(await textsOf(session, `//span[@class='workbook-label-name']`), [
      'Budget.xlsx',
    ]);
    assert.deepEqual(await textsOf(session, `//span[@class='workbook-label-path']`), [budget]);
    assert.equal(await rowState(session, 'First version'), 'active');
    // The note is emptied once it is saved with the snapshot.
    assert.equal(
      await session.execute(`return document.querySelector('.snapshot-note-input').value;`),
      '',
    );

    const [workbook] = await nativeValue(session, 'list_workbooks');
    assert.equal(workbook.path, budget);
    workbookId = workbook.id;
    const settings = await nativeValue(session, 'get_settings');
    assert.deepEqual(settings.monitored_workbooks, [budget]);
  });

  test('a monitored workbook is captured again without a dialog', async () => {
    const { session } = app;
    copyFileSync(books.sheets, budget);
    await takeSnapshot(session, 'Second version');
    await waitForElement(session, 'the second snapshot', rowOf('Second version'));
    const stored = await storedSnapshots(session, workbookId);
    assert.deepEqual([...stored.keys()].sort(), ['First version', 'Second version']);
    assert.deepEqual(stored.get('Second version').parent_ids, [stored.get('First version').id]);
    assert.notEqual(
      stored.get('Second version').content_hash,
      stored.get('First version').content_hash,
    );
  });

  test('archiving a snapshot can be undone from its notice', async () => {
    const { session } = app;
    await clickButton(session, 'Archive', rowOf('First version'));
    await waitForNotice(session, 'Snapshot archived.');
    await waitForRowState(session, 'First version', 'archived');
    assert.equal(
      (await storedSnapshots(session, workbookId)).get('First version').state,
      'archived',
    );

    await clickButton(session, 'Undo', `//*[@role='status'][contains(., 'Snapshot archived.')]`);
    await waitForNotice(session, 'Snapshot restored to active.');
    await waitForRowState(session, 'First version', 'active');
    assert.equal((await storedSnapshots(session, workbookId)).get('First version').state, 'active');
  });

  test('a recovery copy saved through the native dialog is the captured file, byte for byte', async () => {
    const { session } = app;
    const folder = join(home.home, 'Recovered');
    mkdirSync(folder);
    const destination = join(folder, 'Budget as first captured.xlsx');
    await clickButton(session, 'Save Recovery Copy', rowOf('First version'));
    await answerSaveDialog(RECOVERY_TITLE, destination);
    const notice = await waitForNotice(session, 'Recovery copy saved to');
    assert.ok(notice.includes(`Recovery copy saved to ${destination}.`), notice);
    assert.ok(readFileSync(destination).equals(readFileSync(books.ledger)));
  });

  test('reverting asks first, then makes a new version and archives the later one', async () => {
    const { session } = app;
    await clickButton(session, 'Revert', rowOf('First version'));
    await clickButton(session, 'Revert', dialogTitled('Revert to Snapshot'));
    await waitForNotice(session, 'Snapshot history reverted.');
    await waitForGone(session, 'the revert dialog to close', dialogTitled('Revert to Snapshot'));

    const stored = await storedSnapshots(session, workbookId);
    const first = stored.get('First version');
    const revert = stored.get(`Revert to snapshot ${first.id}`);
    assert.ok(revert, [...stored.keys()].join(' | '));
    assert.equal(revert.content_hash, first.content_hash);
    assert.equal(revert.state, 'active');
    assert.equal(stored.get('Second version').state, 'archived');
    await waitForRowState(session, `Revert to snapshot ${first.id}`, 'active');
    await waitForRowState(session, 'Second version', 'archived');
  });

  test('a fork shows in the List once its workbook is opened again', async () => {
    // The page has no Fork control in the List (forks are made from the
    // Graph), so the fork is asked of the native side directly; what is
    // checked is that the List shows it as history.
    const { session } = app;
    const second = (await storedSnapshots(session, workbookId)).get('Second version');
    const fork = await nativeValue(session, 'fork_snapshot', {
      workbookId,
      snapshotId: second.id,
    });
    assert.equal(fork.message, `Fork from ${second.id.slice(0, 8)}`);
    assert.deepEqual(fork.parent_ids, [second.id]);

    const header = `//button[@aria-expanded][.//span[normalize-space()='Budget.xlsx']]`;
    await session.click(await waitForElement(session, 'the workbook', header));
    await waitForGone(session, 'the section to close', rowOf('First version'));
    await session.click(await waitForElement(session, 'the workbook', header));
    await waitForRowState(session, fork.message, 'active');
  });

  test('deleting a snapshot with later versions asks twice, the second time for a typed DELETE', async () => {
    const { session } = app;
    const before = await storedSnapshots(session, workbookId);
    const first = before.get('First version');
    const fork = before.get(`Fork from ${before.get('Second version').id.slice(0, 8)}`);

    await clickButton(session, 'Delete', rowOf('Second version'));
    const later = dialogTitled('This snapshot has later versions');
    await clickButton(session, 'Yes, continue', later);
    await waitForGone(session, 'the first confirmation to close', later);

    const confirm = dialogTitled('Delete Snapshot');
    const field = await waitForElement(
      session,
      'the typed confirmation',
      labelled('Type DELETE to confirm'),
    );
    const deleteDisabled = () =>
      session.execute(`return ${elementAt(`(${confirm})${buttonNamed('Delete')}`)}.disabled;`);
    assert.equal(await deleteDisabled(), true);
    await session.type(field, 'delete');
    assert.equal(await deleteDisabled(), true, 'the word must match exactly');
    await session.type(field, `${BACKSPACE.repeat('delete'.length)}DELETE`);
    await clickButton(session, 'Delete', confirm);

    await waitForNotice(session, 'Snapshot deleted');
    await waitForGone(session, 'the deleted row to leave the List', rowOf('Second version'));
    const after = await storedSnapshots(session, workbookId);
    assert.equal(after.has('Second version'), false);
    // The fork now follows the version before the deleted one.
    assert.deepEqual(after.get(fork.message).parent_ids, [first.id]);
    assert.ok(await rowState(session, fork.message));
  });

  test('a failed background capture shows in the capture-error notice until dismissed', async () => {
    // Saving a damaged file over a monitored workbook while the on-save
    // monitor runs: its capture fails, and the failure is recorded.
    const { session } = app;
    await nativeValue(session, 'update_settings', {
      settings: { tracking_mode: 'on_save', track_all_open_files: false },
    });
    writeFileSync(budget, 'this is not a workbook any more');
    const notice = `//*[@role='alert'][.//strong[normalize-space()='Automatic snapshot was not saved.']]`;
    await waitForElement(session, 'the capture-error notice', notice, 60_000);
    const errors = await textsOf(session, `//ul[@aria-label='Capture errors']/li`);
    assert.ok(
      errors.some((error) => error.includes('Budget.xlsx')),
      errors.join(' | '),
    );
    await clickButton(session, 'Dismiss', notice);
    await waitForGone(session, 'the notice to close', notice);
    assert.deepEqual((await nativeValue(session, 'get_capture_errors')).errors, []);
  });
});

describe('names and notes that look like markup', () => {
  const HOSTILE_NAME = '<img src=x onerror=window.__pwned=1>.xlsx';
  const HOSTILE_NOTE = '<b id="note-markup">bold</b><img src=x onerror="window.__pwned=2">';
  let home;
  let app;

  before(async () => {
    ({ home, app } = await startWithWorkbook('formulas', HOSTILE_NAME));
  });

  after(async () => {
    await app?.close();
    home?.remove();
  });

  test('show as the literal text and run no script', async () => {
    const { session } = app;
    const path = join(home.home, 'Documents', HOSTILE_NAME);
    await takeSnapshot(session, HOSTILE_NOTE);
    await answerOpenDialog(path);
    await waitForElement(session, 'the snapshot', rowOf(HOSTILE_NOTE));

    assert.deepEqual(await textsOf(session, `//span[@class='workbook-label-name']`), [
      HOSTILE_NAME,
    ]);
    assert.deepEqual(await textsOf(session, `//span[@class='workbook-label-path']`), [path]);
    assert.deepEqual(await textsOf(session, `//span[@class='snapshot-card-message']`), [
      HOSTILE_NOTE,
    ]);
    assert.deepEqual(
      await session.execute(
        `return {
           images: document.querySelectorAll('main img').length,
           markup: document.getElementById('note-markup') !== null,
           pwned: window.__pwned === undefined ? null : window.__pwned,
         };`,
      ),
      { images: 0, markup: false, pwned: null },
    );
    mkdirSync(artifacts, { recursive: true });
    const png = await session.screenshot();
    writeFileSync(join(artifacts, 'history-markup-names.png'), Buffer.from(png, 'base64'));
  });
});
