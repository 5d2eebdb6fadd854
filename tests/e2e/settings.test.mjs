// The Settings view in the real window, checked against what the native side
// writes: the capture mode saved to settings.json, a workbook added through
// the native open dialog, a day limit previewed, confirmed and applied to
// the history and its stored objects, and a diagnostics archive saved
// through the native save dialog.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { after, before, describe, test } from 'node:test';
import { makeHome, nativeValue, openApp, waitForPage } from './app.mjs';
import { answerOpenDialog, answerSaveDialog } from './dialogs.mjs';
import {
  agree,
  buttonNamed,
  clickButton,
  clickCentred,
  dialogTitled,
  labelled,
  literal,
  textsOf,
  waitForElement,
  waitForNotice,
} from './page.mjs';
import { makeWorkbooks } from './workbooks.mjs';

const DAY_MS = 86_400_000;
// WebDriver's key for Backspace.
const BACKSPACE = '\uE003';

const dataFolder = (home) => join(home, '.morvek', 'data');
const readJson = (path) => JSON.parse(readFileSync(path, 'utf8'));
const settingsFile = (home) => readJson(join(dataFolder(home), 'settings.json'));
const historyFile = (home) => readJson(join(dataFolder(home), 'graphs.json'));
const objectPath = (home, hash) =>
  join(dataFolder(home), 'objects', hash.slice(0, 2), hash.slice(2));

// Moves every snapshot of the history file `days` back in time, keeping the
// text form of each time, so that a day limit finds them old.
function ageHistory(home, days) {
  const path = join(dataFolder(home), 'graphs.json');
  const text = readFileSync(path, 'utf8');
  const aged = text.replace(
    /"timestamp":\s*"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)(\.\d+)?Z"/g,
    (_, seconds, fraction = '') => {
      const moved = new Date(Date.parse(`${seconds}Z`) - days * DAY_MS);
      return `"timestamp":"${moved.toISOString().slice(0, 19)}${fraction}Z"`;
    },
  );
  assert.notEqual(aged, text, 'the history holds timestamps');
  writeFileSync(path, aged);
}

const RETENTION = `//section[.//h4[normalize-space()='Snapshots to keep']]`;
const tabNamed = (name) => `//*[@role='tab'][normalize-space()=${literal(name)}]`;
const selectedTab = (name) => `${tabNamed(name)}[@aria-selected='true']`;

// WebDriver scrolls a control only just into view, where the status bar
// fixed along the window's bottom edge can cover it: centre it first.
// The text of the first paragraph that begins with `start`, once one does.
function waitForLine(session, start) {
  return session.waitFor(
    `a line beginning "${start}"`,
    `return [...document.querySelectorAll('p')]
       .map((p) => p.textContent)
       .find((text) => text.startsWith(${JSON.stringify(start)}));`,
  );
}

async function openTab(session, name) {
  await session.click(await waitForElement(session, `the ${name} tab`, tabNamed(name)));
  await waitForElement(session, `the ${name} tab to be shown`, selectedTab(name));
}

describe('the Settings view on a real storage', () => {
  let scratch;
  let home;
  let app;
  let budget;
  let older;
  let olderKey;

  before(async () => {
    scratch = makeHome();
    home = scratch.home;
    const books = makeWorkbooks(join(home, 'fixtures'));
    mkdirSync(join(home, 'Documents'));
    budget = join(home, 'Documents', 'Budget.xlsx');
    older = join(home, 'Documents', 'Older.xlsx');
    copyFileSync(books.ledger, budget);

    // A first run leaves two versions of another workbook, which are then
    // made 40 days old while the application is closed. Their contents differ
    // from Budget's, so no stored object is shared between the two.
    const first = await openApp(home);
    try {
      await waitForPage(first.session);
      await agree(first.session);
      copyFileSync(books.formulas, older);
      await nativeValue(first.session, 'create_snapshot', {
        workbookPath: older,
        message: 'v1',
      });
      copyFileSync(books.layout, older);
      await nativeValue(first.session, 'create_snapshot', {
        workbookPath: older,
        message: 'v2',
      });
      [{ id: olderKey }] = await nativeValue(first.session, 'list_workbooks');
    } finally {
      await first.close();
    }
    ageHistory(home, 40);

    app = await openApp(home);
    await waitForPage(app.session);
    await waitForElement(
      app.session,
      'the List',
      `//h2[@id='view-heading'][normalize-space()='List']`,
    );
    await app.session.click(
      await waitForElement(
        app.session,
        'the Settings link',
        `//nav//a[normalize-space()='Settings']`,
      ),
    );
    await waitForElement(app.session, 'the Settings view', selectedTab('General'));
  });

  after(async () => {
    await app?.close();
    scratch?.remove();
  });

  test('the capture mode chosen in General is saved to settings.json', async () => {
    const { session } = app;
    const mode = `//select[@aria-label='Tracking mode']`;
    await waitForElement(session, 'the tracking mode', mode);
    await session.click(
      await session.findByXPath(`${mode}/option[normalize-space()='Snapshot on save']`),
    );
    await waitForElement(
      session,
      'the on-save note',
      `//p[starts-with(normalize-space(), 'Captures follow detected saves.')]`,
    );
    const unsaved = settingsFile(home);
    assert.notEqual(unsaved.tracking_mode, 'on_save', 'nothing is stored before Save');
    await clickButton(session, 'Save Settings');
    await waitForNotice(session, 'Settings saved successfully!');
    const saved = settingsFile(home);
    assert.equal(saved.tracking_mode, 'on_save');
    assert.equal(saved.track_all_open_files, unsaved.track_all_open_files);
  });

  test('a workbook added through the native dialog is monitored and captured on its own', async () => {
    const { session } = app;
    await openTab(session, 'Files');
    await clickButton(session, 'Add Workbook');
    await answerOpenDialog(budget);
    await waitForElement(
      session,
      'the added workbook',
      `//ul[@aria-label='Monitored workbooks']/li[.//*[normalize-space()=${literal(budget)}]]`,
    );
    assert.deepEqual(await textsOf(session, `//ul[@aria-label='Monitored workbooks']//strong`), [
      'Older.xlsx',
      'Budget.xlsx',
    ]);
    assert.deepEqual(settingsFile(home).monitored_workbooks, [older, budget]);
    // In on-save mode the monitor checks a newly watched workbook's saved
    // contents when it starts watching it.
    const deadline = Date.now() + 60_000;
    while (!(await nativeValue(session, 'list_workbooks')).some((w) => w.path === budget)) {
      assert.ok(Date.now() < deadline, 'the on-save monitor did not capture the added workbook');
      await sleep(250);
    }
  });

  test('a day limit is previewed, confirmed, and removes the old version and its stored data', async () => {
    const { session } = app;
    const stored = Object.values(historyFile(home).graphs[olderKey].nodes);
    assert.equal(stored.length, 2);
    const [v1, v2] = ['v1', 'v2'].map((message) => stored.find((node) => node.message === message));
    assert.ok(existsSync(objectPath(home, v1.content_hash)));

    await openTab(session, 'Storage');
    await waitForElement(session, 'the storage figures', `//dt[normalize-space()='Snapshots']`);
    await clickCentred(session, 'the days field', labelled('Days to keep'));
    const days = await session.findByXPath(labelled('Days to keep'));
    await session.type(days, `${BACKSPACE.repeat(4)}35`);
    await clickCentred(session, "the limit's Save button", `${RETENTION}${buttonNamed('Save')}`);

    const confirm = dialogTitled('Remove older snapshots?');
    await waitForElement(session, 'the confirmation', confirm);
    assert.deepEqual(
      await textsOf(
        session,
        `(${confirm})//div[starts-with(normalize-space(), 'This removes')][not(div)]`,
      ),
      [
        'This removes 1 snapshot from 1 workbook now, and others as they pass the limit. Their stored data is erased. This cannot be undone.',
      ],
    );
    await clickButton(session, 'Remove and save', confirm);
    const result = await waitForLine(session, 'Saved. 1 snapshot removed (');
    assert.match(result, /^Saved\. 1 snapshot removed \(\d+(\.\d)? (bytes|KB|MB) freed\)\.$/);

    assert.deepEqual(settingsFile(home).retention, { keep: 'days', days: 35 });
    const after = historyFile(home).graphs[olderKey].nodes;
    assert.deepEqual(Object.keys(after), [v2.id]);
    assert.equal(existsSync(objectPath(home, v1.content_hash)), false, result);
    assert.ok(existsSync(objectPath(home, v2.content_hash)));
    // The Save button waits for the next change of the limit.
    assert.equal(
      await session.execute(
        `return document.evaluate(${JSON.stringify(
          `${RETENTION}${buttonNamed('Save')}`,
        )}, document, null, XPathResult.FIRST_ORDERED_NODE_TYPE, null).singleNodeValue.disabled;`,
      ),
      true,
    );
  });

  test('diagnostics are exported through the native save dialog with system details and logs', async () => {
    const { session } = app;
    await openTab(session, 'About');
    const destination = join(home, 'Desktop', 'support.zip');
    mkdirSync(join(home, 'Desktop'));
    await clickCentred(session, 'the export button', buttonNamed('Export diagnostics…'));
    await answerSaveDialog('Save diagnostics', destination);
    const notice = await waitForLine(session, 'Saved to ');
    assert.equal(notice, `Saved to ${destination}`);
    const entries = execFileSync('/usr/bin/python3', [
      '-c',
      'import sys, zipfile; print("\\n".join(zipfile.ZipFile(sys.argv[1]).namelist()))',
      destination,
    ])
      .toString()
      .trim()
      .split('\n');
    assert.equal(entries[0], 'system.txt');
    const logs = entries.slice(1);
    assert.ok(logs.length >= 1, entries.join(' | '));
    for (const entry of logs) assert.match(entry, /^logs\/morvek\.\d{4}-\d\d-\d\d\.log$/);
  });
});
