// The Dashboard and the Graph in the real window: a workbook opened from the
// Dashboard shows as a graph of its versions, and a fork made from a node's
// menu, with the keyboard alone, is drawn as a new branch and kept by the
// native side.
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { artifacts, makeHome, nativeValue, openApp, waitForPage } from './app.mjs';
import {
  agree,
  clickButton,
  elementAt,
  literal,
  nodeOf,
  steady,
  textsOf,
  waitForElement,
} from './page.mjs';
import { KEY } from './webdriver.mjs';
import { makeWorkbooks } from './workbooks.mjs';

const workbookEntry = (name) =>
  `//ul[@aria-label='Workbook histories']/li[.//span[@class='workbook-label-name'][normalize-space()=${literal(name)}]]`;

// Presses the keys together, then lets them go, as a person would.
function pressChord(session, ...keys) {
  const down = keys.map((value) => ({ type: 'keyDown', value }));
  const up = [...keys].reverse().map((value) => ({ type: 'keyUp', value }));
  return session.call('POST', '/actions', {
    actions: [{ type: 'key', id: 'keyboard', actions: [...down, ...up] }],
  });
}

// The lane a card is drawn in, from the canvas's transform of it.
// Read once the canvas stands still: a card just added is drawn before the
// layout has placed it in its lane, which a busy machine can show.
const laneOf = (session, message) =>
  steady(
    session,
    `const node = ${elementAt(nodeOf(message))};
     const match = /translate\\(([-\\d.]+)px, ?([-\\d.]+)px\\)/.exec(node.style.transform);
     return match === null ? null : Number(match[2]) / 112;`,
  );

describe('the Dashboard and the Graph on real workbooks', () => {
  let home;
  let app;
  let budget;
  let workbookId;

  before(async () => {
    home = makeHome();
    const books = makeWorkbooks(join(home.home, 'fixtures'));
    mkdirSync(join(home.home, 'Documents'));
    budget = join(home.home, 'Documents', 'Budget.xlsx');
    const plan = join(home.home, 'Documents', 'Plan.xlsx');
    app = await openApp(home.home);
    const { session } = app;
    await waitForPage(session);
    await agree(session);
    copyFileSync(books.ledger, budget);
    await nativeValue(session, 'create_snapshot', {
      workbookPath: budget,
      message: 'First',
    });
    copyFileSync(books.sheets, budget);
    const second = await nativeValue(session, 'create_snapshot', {
      workbookPath: budget,
      message: 'Second',
    });
    workbookId = second.workbook_id;
    copyFileSync(books.formulas, plan);
    await nativeValue(session, 'create_snapshot', {
      workbookPath: plan,
      message: 'Plan A',
    });
  });

  after(async () => {
    await app?.close();
    home?.remove();
  });

  test('the Dashboard sums the history and opens a workbook in the Graph', async () => {
    const { session } = app;
    await session.click(
      await waitForElement(
        session,
        'the Dashboard link',
        `//nav[@aria-label='Main navigation']//a[normalize-space()='Dashboard']`,
      ),
    );
    await clickButton(session, 'Refresh history');
    await waitForElement(session, 'the Budget entry', workbookEntry('Budget.xlsx'));
    assert.deepEqual(await textsOf(session, `//dl[@aria-label='History summary']//dd`), [
      '2',
      '3',
      'just now',
    ]);
    // Both snapshots may fall in one second: then the order is by key, so
    // only the set is fixed here (the order rule has its own page tests).
    const listed = await textsOf(
      session,
      `//ul[@aria-label='Workbook histories']//span[@class='workbook-label-name']`,
    );
    assert.deepEqual(listed.sort(), ['Budget.xlsx', 'Plan.xlsx']);

    await clickButton(session, 'Graph', workbookEntry('Budget.xlsx'));
    await waitForElement(
      session,
      'the Graph heading',
      `//h2[@id='view-heading'][normalize-space()='Graph']`,
    );
    await waitForElement(session, 'the first card', nodeOf('First'));
    await waitForElement(session, 'the second card', nodeOf('Second'));
    assert.equal(await session.execute('return location.pathname;'), '/graph');
    assert.deepEqual(
      await textsOf(session, `//button[@aria-expanded='true']//span[@class='workbook-label-name']`),
      ['Budget.xlsx'],
    );
    assert.equal(await laneOf(session, 'First'), 0);
    assert.equal(await laneOf(session, 'Second'), 0);
  });

  test('a fork made from a node’s menu with the keyboard is drawn as a new branch', async () => {
    const { session } = app;
    await session.execute(`${elementAt(nodeOf('First'))}.focus();`);
    await pressChord(session, KEY.Shift, KEY.F10);
    const menu = `//*[@role='menu'][@aria-label='Snapshot actions: First']`;
    await waitForElement(session, 'the snapshot menu', menu);
    assert.equal(await session.execute('return document.activeElement.textContent;'), 'Compare');
    await pressChord(session, KEY.ArrowDown);
    assert.equal(
      await session.execute('return document.activeElement.textContent;'),
      'Fork from here',
    );
    await pressChord(session, KEY.Enter);

    await waitForElement(
      session,
      'the forked card',
      `//div[contains(@class, 'react-flow__node')][starts-with(@aria-label, 'Fork from ')]`,
    );
    const stored = await nativeValue(session, 'get_snapshots', { workbookId });
    const first = stored.find((record) => record.message === 'First');
    const fork = stored.find((record) => record.message.startsWith('Fork from '));
    assert.ok(fork, stored.map((record) => record.message).join(' | '));
    assert.deepEqual(fork.parent_ids, [first.id]);
    assert.equal(await laneOf(session, fork.message), 1);
    assert.equal(
      await steady(session, `return document.querySelectorAll('.react-flow__edge').length;`),
      2,
    );
    mkdirSync(artifacts, { recursive: true });
    const png = await session.screenshot();
    writeFileSync(join(artifacts, 'graph-fork.png'), Buffer.from(png, 'base64'));
  });
});
