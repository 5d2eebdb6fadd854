// Comparing two snapshots in the real window: a workbook captured, changed
// and captured again, the pair chosen in the List and compared; the changed
// cells show their previous and new values through their number formats.
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { makeHome, openApp, waitForPage } from './app.mjs';
import { answerOpenDialog } from './dialogs.mjs';
import {
  agree,
  clickButton,
  elementAt,
  labelled,
  rowOf,
  textsOf,
  waitForElement,
} from './page.mjs';
import { makeWorkbooks, setCells } from './workbooks.mjs';

const NOTE_FIELD = labelled('Snapshot note (optional)');

async function takeSnapshot(session, note) {
  const field = await waitForElement(session, 'the note field', NOTE_FIELD);
  await session.type(field, note);
  await clickButton(session, 'Take Snapshot');
}

// The texts of the cells of the changed-cell row for `ref`.
const rowTexts = (session, ref) =>
  session.execute(
    `const rows = [...document.querySelectorAll('table.cell-changes tbody tr')];
     const row = rows.find((r) => r.querySelector('.cell-ref')?.textContent === arguments[0]);
     return row ? [...row.querySelectorAll('td')].map((td) => [td.textContent, td.title]) : null;`,
    ref,
  );

describe('the Diff view on real workbooks', () => {
  let home;
  let app;
  let path;

  before(async () => {
    home = makeHome();
    const books = makeWorkbooks(join(home.home, 'fixtures'));
    mkdirSync(join(home.home, 'Documents'));
    path = join(home.home, 'Documents', 'Ledger <b>.xlsx');
    copyFileSync(books.ledger, path);
    app = await openApp(home.home);
    await waitForPage(app.session);
    await agree(app.session);
  });

  after(async () => {
    await app?.close();
    home?.remove();
  });

  test('two snapshots compared from the List show each changed cell and the summary', async () => {
    const { session } = app;
    await takeSnapshot(session, 'Before');
    await answerOpenDialog(path);
    await waitForElement(session, 'the first snapshot', rowOf('Before'));

    // D8 keeps its "0.000" format; B3 is a plain count; E8 becomes markup-like text.
    setCells(path, 'Ledger', {
      D8: 2.5,
      B3: 1234,
      E8: '<img src=x onerror=alert(1)>',
    });
    await takeSnapshot(session, 'After');
    await waitForElement(session, 'the second snapshot', rowOf('After'));

    for (const message of ['Before', 'After']) {
      await session.click(
        await waitForElement(
          session,
          `the checkbox of ${message}`,
          `(${rowOf(message)})//input[@type='checkbox']`,
        ),
      );
    }
    await clickButton(session, 'Compare');
    await waitForElement(session, 'the cell table', `//table[@class='cell-changes']`, 30_000);

    const url = new URL(await session.execute('return location.href;'));
    assert.equal(url.pathname, '/diff');
    const summary = await textsOf(session, `${labelled('Comparison summary')}/span`);
    assert.equal(summary[0], '3 cell changes');
    assert.deepEqual(await textsOf(session, `//*[contains(@class, 'diff-compare-label')]`), [
      'Before',
      'After',
    ]);
    assert.deepEqual(await textsOf(session, `//button[@class='diff-sheet-tab']`), ['Ledger']);

    const d8 = await rowTexts(session, 'D8');
    assert.deepEqual(
      d8.slice(0, 4).map(([text]) => text),
      ['D8', 'Modified', '3.142', '2.500'],
    );
    assert.equal(d8[2][1], 'Stored value: 3.141592653589793');
    assert.equal(d8[3][1], 'Stored value: 2.5');
    const b3 = await rowTexts(session, 'B3');
    assert.deepEqual(
      b3.slice(0, 4).map(([text]) => text),
      ['B3', 'Modified', '12', '1234'],
    );
    const e8 = await rowTexts(session, 'E8');
    assert.equal(e8[3][0], '<img src=x onerror=alert(1)>');
    assert.equal(
      await session.execute(`return document.querySelector('table.cell-changes img');`),
      null,
    );
    assert.equal(
      await session.execute(`return document.querySelector('.diff-footer').textContent;`),
      '0 added • 0 removed • 3 modified',
    );

    // The stored values, on demand.
    await session.click(
      await session.findByXPath(`//label[normalize-space()='Show stored values']/input`),
    );
    await session.waitFor(
      'the stored values',
      `const row = [...document.querySelectorAll('table.cell-changes tbody tr')]
         .find((r) => r.querySelector('.cell-ref').textContent === 'D8');
       return row.querySelectorAll('td')[2].textContent === '3.141592653589793';`,
    );
    assert.equal(
      await session.execute(`return ${elementAt(labelled('Compared snapshots'))} !== null;`),
      true,
    );
  });
});
