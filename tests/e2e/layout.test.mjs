// The views' layout in the real 1280 x 720 window, on a history long enough
// to scroll: no view stretches the document past the window, so the wheel
// moves only the main area and the navigation bar stays put; the Dashboard
// stands on its stylesheet; an edge between lanes steps out of its source
// and runs into its target; a timeline with nothing to show keeps its size;
// the focused menu entry, the chosen radio button and the focused part of a
// date field show in the theme's colours, in both themes.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { copyFileSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { after, before, describe, test } from 'node:test';
import { nativeValue, openApp, saveScreenshot, startWithWorkbook, waitForPage } from './app.mjs';
import {
  clickButton,
  clickCentred,
  elementAt,
  literal,
  nodeOf,
  rowOf,
  setTheme,
  steady,
  waitForElement,
} from './page.mjs';
import { decodePng } from './png.mjs';
import { KEY } from './webdriver.mjs';
import { setCells } from './workbooks.mjs';

const run = promisify(execFile);

const sectionOf = (name) =>
  `//div[contains(@class, 'workbook-accordion')][.//span[@class='workbook-label-name'][normalize-space()=${literal(name)}]]`;

async function show(session, label) {
  await session.click(
    await session.findByXPath(
      `//nav[@aria-label='Main navigation']/a[normalize-space()=${literal(label)}]`,
    ),
  );
  await waitForElement(
    session,
    `the ${label} heading`,
    `//h2[@id='view-heading'][normalize-space()=${literal(label)}]`,
  );
}

// Compares two snapshots chosen in the List, by their messages, and waits
// for the changed cell `last` to show. Any earlier choice is cleared first.
async function compare(session, messages, last) {
  await show(session, 'List');
  await session.execute(
    `for (const box of document.querySelectorAll('[role="group"] input[type="checkbox"]')) {
       if (box.checked) box.click();
     }`,
  );
  for (const message of messages) {
    await clickCentred(session, `the box of ${message}`, `(${rowOf(message)})//input[@type='checkbox']`);
  }
  await clickButton(session, 'Compare');
  await waitForElement(session, 'the changed cells', `//td[normalize-space()=${literal(last)}]`);
}

// Turns the mouse wheel a few notches down at a point of the window, with
// the X server's own wheel buttons, as a person's mouse would.
async function turnWheel(session, x, y, notches = 5) {
  const window = await session.windowRect();
  await run('xdotool', ['mousemove', String(window.x + x), String(window.y + y)]);
  for (let i = 0; i < notches; i += 1) await run('xdotool', ['click', '5']);
}

// The tokens of the current theme as computed colours.
const TOKENS_SCRIPT = `
  const tokens = getComputedStyle(document.documentElement);
  const probe = document.createElement('div');
  document.body.appendChild(probe);
  const colour = (token) => {
    probe.style.color = tokens.getPropertyValue(token);
    return getComputedStyle(probe).color;
  };
  const theme = {
    primary: colour('--color-primary'),
    hover: colour('--color-bg-hover'),
    focus: colour('--color-border-focus'),
    elevated: colour('--color-bg-elevated'),
    border: colour('--color-border-primary'),
    tints: Object.fromEntries(['added', 'removed', 'modified'].map((kind) =>
      ['change-' + kind, colour('--color-diff-' + kind + '-bg')])),
  };
  probe.remove();`;

// The corners a drawn path turns at (its start, each curve's control point
// and its end) and the radius of each curve, from its path text.
function stepsOf(path) {
  const corners = [];
  const radii = [];
  let at = null;
  for (const [, letter, numbers] of path.matchAll(/([MLQ])([^MLQ]*)/g)) {
    const values = numbers.trim().split(/[ ,]+/).map(Number);
    if (letter === 'Q') {
      corners.push(values.slice(0, 2));
      radii.push(Math.hypot(values[0] - at[0], values[1] - at[1]));
      at = values.slice(2, 4);
    } else {
      if (letter === 'M') corners.push(values);
      at = values;
    }
  }
  corners.push(at);
  return { corners, radii };
}

function assertNear(actual, expected, what) {
  assert.equal(actual.length, expected.length, `${what}: ${JSON.stringify(actual)}`);
  actual
    .flat()
    .forEach((value, i) =>
      assert.ok(
        Math.abs(value - expected.flat()[i]) < 0.5,
        `${what}: ${JSON.stringify(actual)}, expected ${JSON.stringify(expected)}`,
      ),
    );
}

// The red, green and blue of a computed colour text.
function channelsOf(colour) {
  return colour.match(/\d+/g).slice(0, 3).map(Number);
}

// The pixel a computed colour makes when drawn over an opaque one.
function drawnOver(colour, under) {
  const alpha = Number(colour.match(/rgba\(.*,\s*([\d.]+)\)/)?.[1] ?? 1);
  const base = channelsOf(under);
  return channelsOf(colour).map((value, i) => Math.round(value * alpha + base[i] * (1 - alpha)));
}

// The most colourful pixel inside the element the XPath finds, once the
// page stands still: the mark of a native control's state (the dot of a
// radio button, the highlight of a date field's focused part). With the
// theme's colours and the element's state.
async function markOf(session, xpath) {
  const found = await steady(
    session,
    `${TOKENS_SCRIPT}
     const element = ${elementAt(xpath)};
     const box = element.getBoundingClientRect();
     const style = getComputedStyle(element);
     return {
       theme,
       checked: element.checked,
       focused: element === document.activeElement,
       ring: style.outlineStyle === 'none' ? 'none' : style.outlineWidth + ' ' + style.outlineColor,
       box: [box.left, box.top, box.width, box.height].map((value) => Math.round(value * devicePixelRatio)),
     };`,
  );
  const image = decodePng(Buffer.from(await session.screenshot(), 'base64'));
  const [left, top, width, height] = found.box;
  const colourful = ([r, g, b]) => Math.max(r, g, b) - Math.min(r, g, b);
  let mark = [0, 0, 0];
  for (let y = top; y < top + height; y += 1) {
    for (let x = left; x < left + width; x += 1) {
      const pixel = image.rgb(x, y);
      if (colourful(pixel) > colourful(mark)) mark = pixel;
    }
  }
  return { ...found, mark };
}

function assertThemeColour({ mark, theme }, what) {
  const primary = channelsOf(theme.primary);
  assert.ok(
    mark.every((value, i) => Math.abs(value - primary[i]) <= 24),
    `${what} is marked in rgb(${mark}), the theme's colour is rgb(${primary})`,
  );
}

describe('the views’ layout on a long history', () => {
  let home;
  let app;
  let budget;

  before(async () => {
    let books;
    ({ home, app, books } = await startWithWorkbook('ledger', 'Budget.xlsx'));
    const documents = join(home.home, 'Documents');
    const take = async (name, fixture, message, cells) => {
      const path = join(documents, name);
      copyFileSync(books[fixture], path);
      if (cells !== undefined) setCells(path, 'Ledger', cells);
      return nativeValue(app.session, 'create_snapshot', {
        workbookPath: path,
        message,
      });
    };
    // Budget: A, then B, a fork C of A, and D. No command merges two lines,
    // so D is made the merge of B and C in the history file, while the
    // application is closed.
    const a = await take('Budget.xlsx', 'ledger', 'A');
    const b = await take('Budget.xlsx', 'sheets', 'B');
    const c = await nativeValue(app.session, 'fork_snapshot', {
      workbookId: a.workbook_id,
      snapshotId: a.id,
    });
    const d = await take('Budget.xlsx', 'formulas', 'D');
    budget = {
      workbookId: a.workbook_id,
      ids: { A: a.id, B: b.id, C: c.id, D: d.id },
    };
    // Plan: versions 30 cells apart, for a long comparison.
    const changed = Object.fromEntries(
      Array.from({ length: 30 }, (_, i) => [`F${i + 20}`, `changed ${i}`]),
    );
    for (let i = 0; i < 4; i += 1) {
      await take('Plan.xlsx', 'ledger', `Plan ${i}`, i % 2 === 1 ? changed : undefined);
    }
    // Old: its one snapshot archived, so a filter can empty its graph.
    const old = await take('Old.xlsx', 'layout', 'Old');
    await nativeValue(app.session, 'archive_snapshot', { snapshotId: old.id });
    for (let i = 1; i <= 5; i += 1) await take(`Report ${i}.xlsx`, 'sheets', `Report ${i}`);
    // Kinds: one cell removed, one changed and one added, the added one too
    // long to fit, so its table scrolls sideways.
    await take('Kinds.xlsx', 'ledger', 'Kinds 0', { H1: 'gone', H2: 'before' });
    await take('Kinds.xlsx', 'ledger', 'Kinds 1', {
      H2: 'after',
      H3: 'W'.repeat(400),
    });

    await app.close();
    const file = join(home.home, '.morvek', 'data', 'graphs.json');
    const history = JSON.parse(readFileSync(file, 'utf8'));
    history.graphs[budget.workbookId].nodes[d.id].parent_ids = [b.id, c.id];
    writeFileSync(file, JSON.stringify(history, null, 2));
    app = await openApp(home.home);
    await waitForPage(app.session);
    await waitForElement(
      app.session,
      'the List',
      `//h2[@id='view-heading'][normalize-space()='List']`,
    );
  });

  after(async () => {
    await app?.close();
    home?.remove();
  });

  test('no view makes the page taller than the window; the wheel scrolls only the main area', async () => {
    const { session } = app;
    const expandAll = async () => {
      const collapsed = `//button[contains(@class, 'accordion-header')][@aria-expanded='false']`;
      // Each header is centred first: WebDriver scrolls a control only just
      // into view, where the status bar along the bottom can cover it.
      while (await session.execute(`return ${elementAt(collapsed)} !== null;`)) {
        await clickCentred(session, 'a collapsed section', collapsed);
      }
    };
    const views = [
      ['Dashboard', async () => {}],
      ['List', expandAll],
      ['Graph', expandAll],
      [
        'Diff',
        async () => {
          await compare(session, ['Plan 0', 'Plan 1'], 'F49');
        },
      ],
      [
        'Settings',
        async () => {
          await session.click(
            await waitForElement(
              session,
              'the Storage tab',
              `//*[@role='tab'][normalize-space()='Storage']`,
            ),
          );
          await waitForElement(session, 'the storage use', `//*[normalize-space()='Storage use']`);
        },
      ],
    ];
    const frame = () =>
      steady(
        session,
        `const main = document.querySelector('main');
         return {
           page: document.documentElement.scrollHeight,
           window: innerHeight,
           scrolled: scrollY,
           bar: document.querySelector('header').getBoundingClientRect().top,
           content: main.scrollHeight - main.clientHeight,
           mainScrolled: main.scrollTop > 0,
         };`,
      );
    for (const [label, fill] of views) {
      if (label !== 'Diff') await show(session, label);
      await fill();
      const before = await frame();
      assert.ok(before.content > 100, `${label}: the content is long enough to scroll`);
      assert.ok(before.page <= before.window, `${label}: the page is ${before.page} px tall`);

      // Over the navigation bar, then over the view's heading row.
      await turnWheel(session, 300, 28);
      await turnWheel(session, 300, 100);
      await session.execute('window.scrollTo(0, 10000);');
      const after = await frame();
      assert.equal(after.scrolled, 0, `${label}: the window scrolled`);
      assert.equal(after.bar, 0, `${label}: the navigation bar moved`);
      assert.ok(after.mainScrolled, `${label}: the wheel scrolled the main area`);
      await saveScreenshot(session, `layout-${label.toLowerCase()}-scrolled`);
      await session.execute(`document.querySelector('main').scrollTop = 0;`);
    }
  });

  test('the Dashboard stands on its stylesheet: padded figures, the summary grid, the entry grid', async () => {
    const { session } = app;
    for (const theme of ['Light mode', 'Dark mode']) {
      await setTheme(session, theme);
      await show(session, 'Dashboard');
      await waitForElement(
        session,
        'the workbook list',
        `//ul[@aria-label='Workbook histories']/li`,
      );
      const look = await steady(
        session,
        `const rect = (element) => element.getBoundingClientRect();
         const inset = (inner, outer) => ({
           left: Math.round(rect(inner).left - rect(outer).left),
           top: Math.round(rect(inner).top - rect(outer).top),
         });
         const boxes = [...document.querySelector('[aria-label="History summary"]').children];
         const history = document.querySelector('[aria-labelledby="workbook-history-heading"]');
         const entries = [...document.querySelectorAll('[aria-label="Workbook histories"] > li')];
         return {
           widths: boxes.map((box) => rect(box).width),
           termInsets: boxes.map((box) => inset(box.querySelector('dt'), box)),
           figures: boxes.map((box) => {
             const style = getComputedStyle(box.querySelector('dd'));
             return style.fontSize + ' ' + style.fontWeight;
           }),
           headingInset: inset(document.getElementById('workbook-history-heading'), history),
           search: rect(document.getElementById('workbook-search')).width,
           entryLayouts: [...new Set(entries.map((entry) => getComputedStyle(entry).display))],
           metaWidths: [...new Set(entries.map((entry) => rect(entry.children[1]).width))],
           nameInsets: [...new Set(entries.map((entry) => inset(entry.children[0], history).left))],
           buttonStarts: [...new Set(entries.map((entry) => rect(entry.querySelector('button')).left))],
         };`,
      );
      assert.equal(Math.round(look.widths[0]), Math.round(look.widths[1]));
      assert.ok(
        Math.abs(look.widths[2] / look.widths[0] - 1.3) < 0.01,
        `summary widths ${look.widths}`,
      );
      for (const term of look.termInsets) {
        assert.ok(
          term.left >= 20 && term.top >= 20,
          `a summary term sits at ${JSON.stringify(term)}`,
        );
      }
      assert.deepEqual(look.figures, ['30px 700', '30px 700', '16px 700']);
      assert.ok(
        look.headingInset.left >= 20 && look.headingInset.top >= 20,
        `the history heading sits at ${JSON.stringify(look.headingInset)}`,
      );
      assert.ok(look.search > 100 && look.search <= 270, `the search field is ${look.search} px`);
      assert.deepEqual(look.entryLayouts, ['grid']);
      assert.deepEqual(look.metaWidths, [190]);
      assert.equal(look.nameInsets.length, 1);
      assert.ok(look.nameInsets[0] >= 20, `the names start ${look.nameInsets[0]} px in`);
      assert.equal(look.buttonStarts.length, 1, 'the entries’ buttons line up');
      await saveScreenshot(session, `layout-dashboard-${theme === 'Dark mode' ? 'dark' : 'light'}`);
    }
  });

  test('an edge between lanes steps 16 px out of its source, turns there and runs into its target', async () => {
    const { session } = app;
    await setTheme(session, 'Light mode');
    await show(session, 'Graph');
    await session.execute(
      `${elementAt(sectionOf('Budget.xlsx'))}.scrollIntoView({ block: 'start' });`,
    );
    await waitForElement(session, 'the merge', nodeOf('D'));
    const records = await nativeValue(session, 'get_snapshots', {
      workbookId: budget.workbookId,
    });
    assert.deepEqual(records.find((record) => record.id === budget.ids.D).parent_ids, [
      budget.ids.B,
      budget.ids.C,
    ]);
    const drawn = await steady(
      session,
      `const section = ${elementAt(sectionOf('Budget.xlsx'))};
       const place = (id) => {
         const node = section.querySelector('.react-flow__node[data-id="' + id + '"]');
         const match = /translate\\(([-\\d.]+)px, ?([-\\d.]+)px\\)/.exec(node.style.transform);
         return [Number(match[1]), Number(match[2])];
       };
       const edges = {};
       for (const edge of section.querySelectorAll('.react-flow__edge')) {
         edges[edge.getAttribute('data-id')] = edge.querySelector('.react-flow__edge-path').getAttribute('d');
       }
       return { edges, places: Object.fromEntries(${JSON.stringify(Object.values(budget.ids))}.map((id) => [id, place(id)])) };`,
    );
    let between = 0;
    for (const record of records) {
      for (const parent of record.parent_ids) {
        const path = drawn.edges[`${parent}-${record.id}`];
        assert.ok(path, `the edge into ${record.message} is drawn`);
        // Handles: the middle of a card's sides, 5 px outside its 180 x 80 box.
        const [sx, sy] = drawn.places[parent];
        const [tx, ty] = drawn.places[record.id];
        const source = [sx + 185, sy + 40];
        const target = [tx - 5, ty + 40];
        const { corners, radii } = stepsOf(path);
        if (sy === ty) {
          assertNear(corners, [source, target], `the edge into ${record.message}`);
        } else {
          between += 1;
          const turn = source[0] + 16;
          assertNear(
            corners,
            [source, [turn, source[1]], [turn, target[1]], target],
            `the edge into ${record.message}`,
          );
          assert.ok(Math.abs(radii[0] - 12) < 0.5, `the corner radius is ${radii[0]}`);
        }
      }
    }
    assert.equal(between, 2, 'the fork and the merge each cross lanes');
    await saveScreenshot(session, 'layout-graph-merge');
  });

  test('a timeline whose snapshots are all filtered out keeps its bar, the note inside it', async () => {
    const { session } = app;
    await show(session, 'Graph');
    const exclude = `//label[normalize-space()='Exclude Archived']/input`;
    const timeline = (name) =>
      `(${sectionOf(name)})//*[@role='toolbar'][@aria-label='Snapshot timeline']`;
    await session.click(await session.findByXPath(exclude));
    try {
      await waitForElement(
        session,
        'the empty timeline',
        `${timeline('Old.xlsx')}//*[normalize-space()='No snapshots available']`,
      );
      await session.execute(
        `${elementAt(sectionOf('Old.xlsx'))}.scrollIntoView({ block: 'center' });`,
      );
      const bars = await steady(
        session,
        `const empty = ${elementAt(timeline('Old.xlsx'))};
         const full = ${elementAt(timeline('Plan.xlsx'))};
         const text = [...empty.querySelectorAll('*')].find((element) =>
           element.textContent === 'No snapshots available' && element.children.length === 0);
         const box = empty.getBoundingClientRect();
         const line = text.getBoundingClientRect();
         return {
           heights: [box.height, full.getBoundingClientRect().height],
           textMiddle: line.top + line.height / 2 - (box.top + box.height / 2),
           textLeft: line.left - box.left,
         };`,
      );
      assert.equal(bars.heights[0], bars.heights[1], 'the bar keeps its height');
      assert.ok(Math.abs(bars.textMiddle) <= 1, `the note is ${bars.textMiddle} px off the middle`);
      assert.equal(bars.textLeft, 16);
      await saveScreenshot(session, 'layout-timeline-empty');
    } finally {
      await session.click(await session.findByXPath(exclude));
    }
  });

  test('the focused menu entry and the hovered one show in both themes', async () => {
    const { session } = app;
    await show(session, 'Graph');
    const node = nodeOf('Plan 1');
    for (const theme of ['Light mode', 'Dark mode']) {
      await setTheme(session, theme);
      // A scroll closes the menu: the card is brought into view first.
      await session.execute(`${elementAt(node)}.scrollIntoView({ block: 'center' });`);
      await steady(session, `return ${elementAt(node)}.getBoundingClientRect().top;`);
      await session.execute(`${elementAt(node)}.focus();`);
      await session.pressKeys([KEY.Shift, KEY.F10]);
      const menu = `//*[@role='menu'][@aria-label='Snapshot actions: Plan 1']`;
      await waitForElement(session, 'the menu', menu);
      await session.waitFor(
        'the first entry to take the focus',
        `return document.activeElement.textContent === 'Compare';`,
      );
      await session.pressKeys([KEY.ArrowDown]);
      const entry = (name) => `${menu}//*[@role='menuitem'][normalize-space()=${literal(name)}]`;
      await session.call('POST', '/actions', {
        actions: [
          {
            type: 'pointer',
            id: 'mouse',
            parameters: { pointerType: 'mouse' },
            actions: [
              {
                type: 'pointerMove',
                origin: {
                  'element-6066-11e4-a52e-4f735466cecf': await session.findByXPath(
                    entry('Archive'),
                  ),
                },
                x: 0,
                y: 0,
              },
            ],
          },
        ],
      });
      const looks = await steady(
        session,
        `${TOKENS_SCRIPT}
         const looks = {};
         for (const item of document.querySelectorAll('[role="menuitem"]')) {
           const style = getComputedStyle(item);
           looks[item.textContent] = {
             fill: style.backgroundColor,
             ring: style.outlineStyle === 'none' ? 'none' : style.outlineWidth + ' ' + style.outlineColor,
           };
         }
         return { theme, looks, focused: document.activeElement.textContent };`,
      );
      await saveScreenshot(session, `layout-menu-${theme === 'Dark mode' ? 'dark' : 'light'}`);
      await session.pressKeys([KEY.Escape]);
      await session.call('DELETE', '/actions');
      const { hover, focus } = looks.theme;
      const none = 'rgba(0, 0, 0, 0)';
      assert.equal(looks.focused, 'Fork from here');
      assert.deepEqual(looks.looks, {
        Compare: { fill: none, ring: 'none' },
        'Fork from here': { fill: hover, ring: `2px ${focus}` },
        'Revert to this': { fill: none, ring: 'none' },
        Archive: { fill: hover, ring: 'none' },
      });
    }
  });

  test('native controls mark their state in the theme’s colour in both themes', async () => {
    const { session } = app;
    const radio = `//label[normalize-space()='Every snapshot']/input[@type='radio']`;
    const from = `//input[@aria-label='From date']`;
    for (const theme of ['Light mode', 'Dark mode']) {
      const name = theme === 'Dark mode' ? 'dark' : 'light';
      await setTheme(session, theme);
      await show(session, 'Settings');
      await session.click(
        await session.findByXPath(`//*[@role='tab'][normalize-space()='Storage']`),
      );
      await waitForElement(session, 'the retention choices', radio);
      await session.execute(`${elementAt(radio)}.scrollIntoView({ block: 'center' });`);
      const chosen = await markOf(session, radio);
      assert.ok(chosen.checked);
      assertThemeColour(chosen, `${theme}: the chosen retention limit`);
      await saveScreenshot(session, `layout-retention-${name}`);

      // The keyboard in a date field: its first part takes the focus.
      await show(session, 'List');
      await session.execute(
        `${elementAt(`//label[normalize-space()='Exclude Archived']/input`)}.focus();`,
      );
      await session.pressKeys([KEY.Tab]);
      const part = await markOf(session, from);
      assert.ok(part.focused);
      assert.equal(part.ring, `2px ${part.theme.focus}`, `${theme}: the focused date field's ring`);
      assertThemeColour(part, `${theme}: the focused part of a date field`);
      await saveScreenshot(session, `layout-date-${name}`);
      await session.execute('document.activeElement.blur();');
    }
  });

  test('selecting a Settings tab moves none of the tab labels, in both themes', async () => {
    const { session } = app;
    const tabs = () =>
      steady(
        session,
        `return [...document.querySelectorAll('[aria-label="Settings"] > [role="tab"]')].map((tab) => {
           const label = document.createRange();
           label.selectNodeContents(tab);
           const box = tab.getBoundingClientRect();
           return {
             name: tab.textContent,
             selected: tab.getAttribute('aria-selected') === 'true',
             box: [box.left, box.top, box.width, box.height],
             label: [label.getBoundingClientRect().left, label.getBoundingClientRect().top],
           };
         });`,
      );
    for (const theme of ['Light mode', 'Dark mode']) {
      await setTheme(session, theme);
      await show(session, 'Settings');
      const first = await tabs();
      assert.deepEqual(
        first.map((tab) => tab.name),
        ['General', 'Files', 'Storage', 'About'],
      );
      for (const name of ['Files', 'About', 'General']) {
        await session.click(
          await session.findByXPath(`//*[@role='tab'][normalize-space()=${literal(name)}]`),
        );
        const now = await tabs();
        assert.equal(now.find((tab) => tab.selected).name, name);
        for (const [i, tab] of now.entries()) {
          assert.deepEqual(tab.box, first[i].box, `${name} selected: the ${tab.name} tab moved`);
          // The label of a tab whose state did not change stays where it was.
          if (!tab.selected && !first[i].selected) {
            assert.deepEqual(tab.label, first[i].label, `${name} selected: "${tab.name}" moved`);
          }
        }
        if (name === 'Files') {
          await saveScreenshot(
            session,
            `layout-settings-tabs-${theme === 'Dark mode' ? 'dark' : 'light'}`,
          );
        }
      }
    }
  });

  test('the sticky cell column takes its row’s tint and hides the cells scrolled under it, in both themes', async () => {
    const { session } = app;
    await show(session, 'List');
    const section = sectionOf('Kinds.xlsx');
    const header = `(${section})//button[contains(@class, 'accordion-header')]`;
    if (
      (await session.execute(`return ${elementAt(header)}.getAttribute('aria-expanded');`)) !==
      'true'
    ) {
      await clickCentred(session, 'the Kinds.xlsx section', header);
    }
    await compare(session, ['Kinds 0', 'Kinds 1'], 'H3');

    // A stripe inside the right padding of each row's sticky cell, level
    // with its text, and one inside the left padding of the cell beside it:
    // neither holds text of its own. (Below the text, the last row shows the
    // overlay scroll bar.)
    const layout = () =>
      steady(
        session,
        `${TOKENS_SCRIPT}
         const rows = {};
         for (const row of document.querySelectorAll('table.cell-changes tbody tr')) {
           const sticky = row.querySelector('.cell-ref');
           const [own, next] = [sticky, sticky.nextElementSibling].map((cell) => cell.getBoundingClientRect());
           const top = own.top + parseFloat(getComputedStyle(sticky).paddingTop);
           const stripe = (x) => [x, top, 4, 16].map((v) => Math.round(v * devicePixelRatio));
           rows[sticky.textContent] = {
             kind: row.className,
             tint: theme.tints[row.className],
             sticky: stripe(own.right - 8),
             beside: stripe(next.left + 4),
             edge: [Math.round((own.right - 1) * devicePixelRatio), Math.round(top * devicePixelRatio), 1, 16],
           };
         }
         const scroller = document.querySelector('.cell-changes-scroll');
         return { base: theme.elevated, border: theme.border, rows, scrolled: scroller.scrollLeft, wide: scroller.scrollWidth > scroller.clientWidth };`,
      );
    const pixels = (image, [left, top, width, height]) => {
      const found = [];
      for (let y = top; y < top + height; y += 1) {
        for (let x = left; x < left + width; x += 1) found.push(image.rgb(x, y));
      }
      return found;
    };
    const assertDrawn = (found, expected, what) => {
      const off = found.find((pixel) =>
        pixel.some((value, i) => Math.abs(value - expected[i]) > 2),
      );
      assert.ok(off === undefined, `${what}: rgb(${off}) where rgb(${expected}) is drawn`);
    };

    for (const theme of ['Light mode', 'Dark mode']) {
      const name = theme === 'Dark mode' ? 'dark' : 'light';
      await setTheme(session, theme);
      await session.execute(
        `const scroller = document.querySelector('.cell-changes-scroll');
         scroller.scrollLeft = 0;
         scroller.scrollIntoView({ block: 'center' });`,
      );
      const still = await layout();
      assert.deepEqual(
        Object.values(still.rows).map((row) => row.kind),
        ['change-removed', 'change-modified', 'change-added'],
      );
      assert.ok(still.wide, 'the table is wider than its frame');
      let image = decodePng(await saveScreenshot(session, `layout-diff-tint-${name}`));
      for (const [ref, row] of Object.entries(still.rows)) {
        const expected = drawnOver(row.tint, still.base);
        assertDrawn(pixels(image, row.beside), expected, `${theme}: the row of ${ref}`);
        assertDrawn(pixels(image, row.sticky), expected, `${theme}: the sticky cell ${ref}`);
      }

      // Scrolled so that the long value runs under the sticky cells.
      await session.execute(`document.querySelector('.cell-changes-scroll').scrollLeft = 600;`);
      const moved = await layout();
      assert.ok(moved.scrolled > 300, `the table scrolled by ${moved.scrolled} px`);
      image = decodePng(await saveScreenshot(session, `layout-diff-tint-${name}-scrolled`));
      for (const [ref, row] of Object.entries(moved.rows)) {
        assertDrawn(
          pixels(image, row.sticky),
          drawnOver(row.tint, moved.base),
          `${theme}: the sticky cell ${ref}, scrolled`,
        );
        // The column keeps its right edge over the cells scrolled under it.
        assertDrawn(
          pixels(image, row.edge),
          drawnOver(moved.border, moved.base),
          `${theme}: the right edge of the sticky cell ${ref}, scrolled`,
        );
      }
    }
  });

  // Every turn of a spinner is a repaint: it turns its arc in eight steps,
  // inside the icon, so its box never moves.
  test('a spinner turns its arc in steps and keeps its box still', async () => {
    const turning = await app.session.execute(
      `const holder = document.createElement('div');
       holder.innerHTML = '<svg class="btn-spinner" viewBox="0 0 24 24">' +
         '<circle cx="12" cy="12" r="9" /><path d="M21 12a9 9 0 0 0-9-9" /></svg>';
       document.querySelector('.app-main').append(holder);
       const box = getComputedStyle(holder.querySelector('svg'));
       const arc = getComputedStyle(holder.querySelector('path'));
       const turning = {
         box: box.animationName,
         arc: arc.animationName,
         steps: arc.animationTimingFunction,
         centre: arc.transformOrigin,
       };
       holder.remove();
       return turning;`,
    );
    assert.deepEqual(turning, { box: 'none', arc: 'spin', steps: 'steps(8)', centre: '12px 12px' });
  });
});
