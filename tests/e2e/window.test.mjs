// The window as a user sees it, at 1280 x 720 and in both themes: the
// agreement card fits; nothing the user is looking at moves when notices or
// the selection bar come and go or the view changes; the rows line up; the
// controls take the theme; the keyboard reaches the views; a second window
// on the same storage waits for the first. A screenshot of every view in
// both themes goes to the build folder for review. The window draws without
// the GPU compositor.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { makeHome, openApp, saveScreenshot, startWithWorkbook, waitForPage } from './app.mjs';
import { answerSaveDialog } from './dialogs.mjs';
import {
  agree,
  buttonNamed,
  clickButton,
  elementAt,
  labelled,
  placeOf,
  rowOf,
  setTheme,
  steady,
  theme,
  waitForElement,
  waitForGone,
  waitForNotice,
} from './page.mjs';
import { KEY } from './webdriver.mjs';

const HEADING = `//h2[@id='view-heading']`;
const VIEWS = [
  ['/dashboard', 'Dashboard'],
  ['/', 'List'],
  ['/graph', 'Graph'],
  ['/diff', 'Diff'],
  ['/settings', 'Settings'],
];

const pathname = (session) => session.execute('return location.pathname;');

function waitForPath(session, path) {
  return session.waitFor(
    `the page to show ${path}`,
    `return location.pathname === ${JSON.stringify(path)};`,
  );
}

// Moves the focus off any control, so key presses go to the page itself.
const focusPage = (session) =>
  session.execute(`document.activeElement?.blur(); document.body.focus();`);

describe('the agreement screen', () => {
  let home;
  let app;

  before(async () => {
    home = makeHome();
    app = await openApp(home.home);
    await waitForPage(app.session);
  });

  after(async () => {
    await app?.close();
    home?.remove();
  });

  test('fits the 1280 x 720 window whole, buttons included, Agree first', async () => {
    const { session } = app;
    await waitForElement(session, 'the agree button', buttonNamed('Agree and continue'));
    for (const dark of [false, true]) {
      await session.execute(`document.documentElement.classList.toggle('dark', ${dark});`);
      const fit = await session.execute(
        `const buttons = [...document.querySelectorAll('section button')].filter((b) =>
           /^(Agree and continue|Decline and quit)$/.test(b.textContent.trim()));
         return {
           window: innerHeight,
           page: document.documentElement.scrollHeight,
           names: buttons.map((b) => b.textContent.trim()),
           lowest: Math.max(...buttons.map((b) => b.getBoundingClientRect().bottom)),
         };`,
      );
      assert.equal(fit.window, 720);
      assert.ok(fit.page <= fit.window, `the page is ${fit.page} px tall`);
      assert.ok(fit.lowest <= fit.window - 8, `the buttons end at ${fit.lowest} px`);
      assert.deepEqual(fit.names, ['Agree and continue', 'Decline and quit']);
      await saveScreenshot(session, `window-agreement-${dark ? 'dark' : 'light'}`);
    }
  });

  // The GPU compositor would hold over 100 MB of the web process and, with
  // no GPU, render the whole window in software at every frame of any
  // animation. Only a compositing view renders transforms in 3D.
  test('draws with the processor, not through the GPU compositor', async () => {
    const composited = await app.session.execute(
      `return matchMedia('(-webkit-transform-3d)').matches;`,
    );
    assert.equal(composited, false);
  });
});

describe('the views on a history with an active and an archived snapshot', () => {
  let home;
  let app;
  let path;

  before(async () => {
    ({ home, app, path } = await startWithWorkbook('ledger', 'Budget.xlsx'));
    const { session } = app;
    const take = async (message) => {
      const reply = await session.invoke('create_snapshot', {
        workbookPath: path,
        message,
      });
      assert.equal(reply.ok, true, reply.error);
      return reply.value;
    };
    const first = await take('First version');
    await take('Second version');
    const archived = await session.invoke('archive_snapshot', {
      snapshotId: first.id,
    });
    assert.equal(archived.ok, true, archived.error);
    // The page learns of history made behind its back when it loads again.
    await session.navigate('morvek://localhost/');
    await waitForPage(session);
    await waitForElement(session, 'the archived row', rowOf('First version'));
    await waitForElement(session, 'the active row', rowOf('Second version'));
  });

  after(async () => {
    await app?.close();
    home?.remove();
  });

  test('the row buttons of active and archived rows start at the same place', async () => {
    const { session } = app;
    const starts = await session.execute(
      `return [...document.querySelectorAll('.snapshot-card')].map((row) =>
         [...row.querySelectorAll('.snapshot-card-actions button')].map((b) =>
           Math.round(b.getBoundingClientRect().left)));`,
    );
    assert.equal(starts.length, 2);
    assert.deepEqual(starts[0].slice(0, 2), starts[1].slice(0, 2));
  });

  test('the heading stays put when the selection bar appears and a notice comes and goes', async () => {
    const { session } = app;
    const heading = await placeOf(session, HEADING);
    const row = await placeOf(session, rowOf('Second version'));

    const checkbox = await session.findByXPath(
      `(${rowOf('Second version')})//input[@type='checkbox']`,
    );
    await session.click(checkbox);
    await waitForElement(session, 'the selection bar', buttonNamed('Clear'));
    assert.deepEqual(await placeOf(session, HEADING), heading);
    assert.deepEqual(await placeOf(session, rowOf('Second version')), row);

    // A selected row keeps its badge visible: the badge is not the row's tint.
    const tints = await session.execute(
      `const row = ${elementAt(rowOf('Second version'))};
       return [getComputedStyle(row).backgroundColor,
               getComputedStyle(row.querySelector('.state-badge')).backgroundColor];`,
    );
    assert.notEqual(tints[1], tints[0]);
    await clickButton(session, 'Clear');

    await clickButton(session, 'Archive', rowOf('Second version'));
    await waitForNotice(session, 'Snapshot archived.');
    assert.deepEqual(await placeOf(session, HEADING), heading);
    assert.deepEqual(await placeOf(session, rowOf('Second version')), row);
    await clickButton(session, 'Undo', `//*[@role='status'][contains(., 'Snapshot archived.')]`);
    await waitForNotice(session, 'Snapshot restored to active.');
    await session.click(
      await waitForElement(session, 'the notice close button', labelled('Dismiss notice')),
    );
    assert.deepEqual(await placeOf(session, HEADING), heading);
  });

  test('the check boxes and the empty date filters take the theme', async () => {
    const { session } = app;
    await setTheme(session, 'Dark mode');
    const checkbox = await session.findByXPath(
      `(${rowOf('First version')})//input[@type='checkbox']`,
    );
    await session.click(checkbox);
    const looks = await steady(
      session,
      `const boxes = [...document.querySelectorAll('.snapshot-card input[type=checkbox]')];
       const tokens = getComputedStyle(document.documentElement);
       const probe = document.createElement('div');
       document.body.appendChild(probe);
       const colour = (token) => { probe.style.color = tokens.getPropertyValue(token); return getComputedStyle(probe).color; };
       const result = {
         checked: boxes.filter((b) => b.checked).map((b) => getComputedStyle(b).backgroundColor),
         unchecked: boxes.filter((b) => !b.checked).map((b) => getComputedStyle(b).backgroundColor),
         primary: colour('--color-primary'),
         raised: colour('--color-bg-elevated'),
         dates: [...document.querySelectorAll('input[type=date]')].map((d) => getComputedStyle(d).color),
       };
       const last = ${elementAt(rowOf('First version'))};
       result.lastRow = {
         ring: getComputedStyle(last).boxShadow,
         outline: getComputedStyle(last).outlineStyle,
         corner: parseFloat(getComputedStyle(last).borderBottomLeftRadius),
         card: parseFloat(getComputedStyle(last.closest('.workbook-accordion')).borderBottomLeftRadius),
       };
       probe.remove();
       return result;`,
    );
    assert.deepEqual(looks.checked, [looks.primary]);
    assert.deepEqual(looks.unchecked, [looks.raised]);
    // The selected last row draws its ring inside, along the card's rounded
    // corner, where the card's clipping cannot cut it.
    assert.match(looks.lastRow.ring, /inset/);
    assert.equal(looks.lastRow.outline, 'none');
    assert.equal(looks.lastRow.corner, looks.lastRow.card - 1);
    assert.deepEqual(looks.dates, ['rgba(0, 0, 0, 0)', 'rgba(0, 0, 0, 0)']);
    await session.click(checkbox);
  });

  test('every view keeps the heading in one place; screenshots in both themes', async () => {
    const { session } = app;
    let place;
    for (const wanted of ['Light mode', 'Dark mode']) {
      await setTheme(session, wanted);
      for (const [route, label] of VIEWS) {
        await session.click(
          await session.findByXPath(
            `//nav[@aria-label='Main navigation']/a[normalize-space()='${label}']`,
          ),
        );
        await waitForPath(session, route);
        await waitForElement(
          session,
          `the ${label} heading`,
          `${HEADING}[normalize-space()=${JSON.stringify(label).replace(/"/g, "'")}]`,
        );
        const here = await placeOf(session, HEADING);
        place ??= here;
        assert.deepEqual(here, place, `the heading of ${label}`);
        await saveScreenshot(
          session,
          `window-${label.toLowerCase()}-${wanted === 'Dark mode' ? 'dark' : 'light'}`,
        );
      }
    }
  });

  test('a recovery copy onto an existing file is refused without a question first', async () => {
    const { session } = app;
    await session.click(
      await session.findByXPath(`//nav[@aria-label='Main navigation']/a[normalize-space()='List']`),
    );
    const taken = join(home.home, 'Documents', 'Taken.xlsx');
    writeFileSync(taken, 'a file the user keeps');
    await clickButton(session, 'Save Recovery Copy', rowOf('Second version'));
    // The dialog takes the name at once: no "Replace?" question comes first,
    // whose answer the copy would then contradict.
    await answerSaveDialog('Save Recovery Copy - choose a new filename', taken);
    const failure = await waitForNotice(session, 'Failed to save recovery copy');
    assert.match(failure, /A file already exists at that location/);
    assert.equal(readFileSync(taken, 'utf8'), 'a file the user keeps');
  });
});

describe('the theme and the keyboard', () => {
  let home;
  let app;

  before(async () => {
    home = makeHome();
    app = await openApp(home.home);
    await waitForPage(app.session);
    await agree(app.session);
  });

  after(async () => {
    await app?.close();
    home?.remove();
  });

  test('the toggle and Ctrl+Shift+T cycle the theme: system, light, dark, system', async () => {
    const { session } = app;
    const stored = () => session.execute(`return localStorage.getItem('gridkeep-theme');`);
    assert.deepEqual(await theme(session), {
      toggle: 'System theme',
      dark: false,
    });

    const toggle = await session.findByXPath(`//button[@class='theme-toggle']`);
    await session.click(toggle);
    assert.deepEqual(await theme(session), {
      toggle: 'Light mode',
      dark: false,
    });
    assert.equal(await stored(), 'light');
    await session.click(toggle);
    assert.deepEqual(await theme(session), { toggle: 'Dark mode', dark: true });
    assert.equal(await stored(), 'dark');

    await focusPage(session);
    await session.pressKeys([KEY.Control, KEY.Shift, 'T']);
    assert.deepEqual(await theme(session), {
      toggle: 'System theme',
      dark: false,
    });
    assert.equal(await stored(), null);
    await session.pressKeys([KEY.Control, KEY.Shift, 'T']);
    assert.deepEqual(await theme(session), {
      toggle: 'Light mode',
      dark: false,
    });
    await session.pressKeys([KEY.Control, KEY.Shift, 'T']);
    assert.deepEqual(await theme(session), { toggle: 'Dark mode', dark: true });
    assert.equal(await stored(), 'dark');
  });

  test('G then a letter, the Ctrl+Tab family and Alt+arrows move between the views', async () => {
    const { session } = app;
    await focusPage(session);
    const steps = [
      [[['g'], ['d']], '/dashboard'],
      [[['g'], ['g']], '/graph'],
      [[['g'], ['s']], '/settings'],
      [[['g'], ['f']], '/diff'],
      [[['g'], ['l']], '/'],
      [[['g'], ['d']], '/dashboard'],
      [[[KEY.Control, KEY.Tab]], '/'],
      [[[KEY.Control, KEY.PageDown]], '/graph'],
      [[[KEY.Control, KEY.Shift, KEY.Tab]], '/'],
      [[[KEY.Control, KEY.PageUp]], '/dashboard'],
      [[[KEY.Alt, KEY.ArrowLeft]], '/'],
      [[[KEY.Alt, KEY.ArrowLeft]], '/graph'],
      [[[KEY.Alt, KEY.ArrowRight]], '/'],
    ];
    for (const [chords, path] of steps) {
      await session.pressKeys(...chords);
      await waitForPath(session, path);
      await focusPage(session);
    }
    assert.equal(await pathname(session), '/');
  });
});

describe('a second window on the same storage', () => {
  test('shows the storage screen, and opens the history on Retry once the first has closed', async () => {
    const home = makeHome();
    let first;
    let second;
    try {
      first = await openApp(home.home);
      await waitForPage(first.session);
      await agree(first.session);

      second = await openApp(home.home);
      await waitForPage(second.session);
      const { session } = second;
      await waitForElement(
        session,
        'the storage screen',
        `//h1[normalize-space()='MORVEK could not open storage']`,
      );
      await waitForElement(
        session,
        'the hint about another window',
        `//li[normalize-space()='If another MORVEK window is using this storage, close that window and retry.']`,
      );
      await saveScreenshot(session, 'window-storage-in-use');

      await first.close();
      first = undefined;
      await clickButton(session, 'Retry');
      await waitForElement(session, 'the List', `${HEADING}[normalize-space()='List']`, 30_000);
      await waitForGone(
        session,
        'the storage screen',
        `//h1[normalize-space()='MORVEK could not open storage']`,
      );
      assert.equal(await pathname(session), '/');
    } finally {
      await first?.close();
      await second?.close();
      home.remove();
    }
  });
});
