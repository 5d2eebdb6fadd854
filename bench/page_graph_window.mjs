// How fast the Graph and the Dashboard are in the application's own window:
//   - the Graph: from a click on the header of a workbook with 2,000 (then
//     10,000) snapshots to its graph drawn and fitted (targets 500 ms and
//     1,500 ms), then the frames while zooming with the canvas's buttons and
//     panning by dragging (each step timed to the next frame), and how many
//     node cards the document holds meanwhile (only the visible ones);
//   - the Dashboard with 2,000 workbooks: from one keystroke in its search to
//     the updated list (target 100 ms), typing a query and taking it back.
// The real application runs on data folders written by
// bench_list_history_folder, driven through WebDriver as in the end-to-end
// tests, in a virtual display. Figures come from performance.now() inside
// the page; the web view keeps it to whole milliseconds. "cold" is the first
// round after a start. Run it on an otherwise idle machine.
//
//   node bench/page_graph_window.mjs [--starts 2] [--rounds 5] [--sizes 2000,10000]
//
// Needs a release build (cmake --build --preset release) and what the
// end-to-end tests need (scripts/setup). Figures are printed, never judged
// by the tests.
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import {
  build,
  median,
  milliseconds,
  pageWaits,
  requireBuilt,
  runInVirtualDisplay,
  webkitLabel,
} from './window_bench.mjs';

const generator = join(build, 'bench', 'bench_list_history_folder');
const GRAPH_TARGETS = { 2000: 500, 10000: 1500 };
const DASHBOARD_WORKBOOKS = 2_000;
const KEYSTROKE_TARGET = 100;
// Typed one key at a time, then taken back one key at a time.
const QUERY = 'quarter 17';

const { values: options } = parseArgs({
  options: {
    starts: { type: 'string', default: '2' },
    rounds: { type: 'string', default: '5' },
    sizes: { type: 'string', default: '2000,10000' },
  },
});
const GRAPH_SIZES = options.sizes.split(',').map(Number);
const starts = Number(options.starts);
const rounds = Number(options.rounds);

runInVirtualDisplay();

const { makeHome, openApp, waitForPage } = await import('../tests/e2e/app.mjs');
const { agree } = await import('../tests/e2e/page.mjs');

requireBuilt('the history writer', generator);

// Shared by the rounds, in the page.
const HELPERS = pageWaits('the Graph');

// The Graph, in three steps per round (each one call, under WebDriver's time
// limit): open the big section, zoom and pan, close it again.
const GRAPH_SECTION = `
  const section = () => {
    const header = [...document.querySelectorAll('button.accordion-header')].find(
      (button) => button.querySelector('.workbook-label-name').textContent === arguments[0]);
    return { header, box: header.closest('.workbook-accordion') };
  };
  const cards = () => section().box.querySelectorAll('.react-flow__node');
`;
const GRAPH_OPEN = `
  const done = arguments[arguments.length - 1];
  ${HELPERS}
  ${GRAPH_SECTION}
  const viewport = () => section().box.querySelector('.react-flow__viewport');
  (async () => {
    const start = performance.now();
    section().header.click();
    // Drawn and fitted: cards on the canvas and the viewport moved off its start.
    const shown = await until(
      () => cards().length > 0 && viewport() !== null &&
        !/^translate\\(0px, ?0px\\) scale\\(1\\)$/.test(viewport().style.transform),
      'the graph');
    const painted = await frame();
    return { open: [shown - start, painted - start], transform: viewport().style.transform };
  })().then(done, (failure) => done({ failure: String(failure) }));
`;
const GRAPH_MOVE = `
  const done = arguments[arguments.length - 1];
  ${HELPERS}
  ${GRAPH_SECTION}
  (async () => {
    const steps = [];
    const idle = [];
    let most = cards().length;
    const step = async (act, into = steps) => {
      const at = performance.now();
      act();
      into.push((await frame()) - at);
      most = Math.max(most, cards().length);
    };
    const phase = arguments[1];
    // Frames with nothing to do, for scale: a busy machine slows them too.
    if (phase === 'zoom') for (let i = 0; i < 10; i += 1) await step(() => {}, idle);
    const box = section().box;
    const zoomIn = box.querySelector('.react-flow__controls-zoomin');
    const zoomOut = box.querySelector('.react-flow__controls-zoomout');
    if (phase === 'zoom') {
      for (let i = 0; i < 5; i += 1) await step(() => zoomOut.click());
      for (let i = 0; i < 5; i += 1) await step(() => zoomIn.click());
      return { steps, idle, most };
    }
    const pane = box.querySelector('.react-flow__pane');
    const rect = pane.getBoundingClientRect();
    let x = rect.left + rect.width / 2;
    const y = rect.top + rect.height / 2;
    const mouse = (type, buttons) =>
      pane.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, view: window,
        clientX: x, clientY: y, button: 0, buttons }));
    mouse('mousedown', 1);
    for (let i = 0; i < 20; i += 1) {
      x += 40;
      await step(() => mouse('mousemove', 1));
    }
    mouse('mouseup', 0);
    return { steps, idle, most };
  })().then(done, (failure) => done({ failure: String(failure) }));
`;
const GRAPH_CLOSE = `
  const done = arguments[arguments.length - 1];
  ${HELPERS}
  ${GRAPH_SECTION}
  section().header.click();
  until(() => cards().length === 0, 'closing')
    .then(() => new Promise((resolve) => setTimeout(resolve, 200)))
    .then(() => done({}), (failure) => done({ failure: String(failure) }));
`;

// One round of the Dashboard: type the query a key at a time, then take it back.
const DASHBOARD_ROUND = `
  const [query, expected, done] = arguments;
  ${HELPERS}
  const field = document.getElementById('workbook-search');
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
  // Entries that do not match stay in the list, hidden.
  const entries = () => {
    const list = document.querySelector('ul[aria-label="Workbook histories"]');
    return list === null || list.hidden ? 0 : [...list.children].filter((entry) => !entry.hidden).length;
  };
  (async () => {
    const times = [];
    const texts = [];
    for (let i = 1; i <= query.length; i += 1) texts.push(query.slice(0, i));
    for (let i = query.length - 1; i >= 0; i -= 1) texts.push(query.slice(0, i));
    field.focus();
    for (const text of texts) {
      const start = performance.now();
      setter.call(field, text);
      field.dispatchEvent(new Event('input', { bubbles: true }));
      const shown = await until(() => entries() === expected[text], 'the list for "' + text + '"');
      const painted = await frame();
      times.push([shown - start, painted - start]);
    }
    return { times };
  })().then(done, (failure) => done({ failure: String(failure) }));
`;

async function started(home, first) {
  const app = await openApp(home.home);
  await waitForPage(app.session);
  if (first) await agree(app.session);
  return app;
}

function writeHistory(home, snapshots, workbooks) {
  const args = [join(home.home, '.morvek', 'data'), String(snapshots)];
  if (workbooks !== undefined) args.push(String(workbooks));
  execFileSync(generator, args, { stdio: 'ignore' });
}

async function goTo(session, label, heading) {
  await session.waitFor(
    'the navigation',
    `return document.querySelectorAll('nav[aria-label="Main navigation"] a').length > 0;`,
    30_000,
  );
  await session.execute(
    `[...document.querySelectorAll('nav[aria-label="Main navigation"] a')]
       .find((link) => link.textContent === arguments[0]).click();`,
    label,
  );
  await session.waitFor(
    `the ${heading}`,
    `const h = document.getElementById('view-heading'); return h !== null && h.textContent === ${JSON.stringify(heading)};`,
  );
}

const graphFigures = {};
for (const size of GRAPH_SIZES) {
  const home = makeHome();
  const samples = [];
  try {
    writeHistory(home, size);
    for (let start = 0; start < starts; start += 1) {
      const app = await started(home, start === 0);
      try {
        const { session } = app;
        await goTo(session, 'Graph', 'Graph');
        const reply = await session.invoke('list_workbooks');
        const big = reply.value.find((workbook) => workbook.snapshot_count === size);
        await session.waitFor(
          'the Graph with both workbooks',
          `return document.querySelectorAll('button.accordion-header').length === 2;`,
          30_000,
        );
        // A later start may open the workbook used last: close it first.
        const closed = await session.executeAsync(
          `const done = arguments[arguments.length - 1];
           ${HELPERS}
           ${GRAPH_SECTION}
           if (section().header.getAttribute('aria-expanded') === 'true') section().header.click();
           until(() => cards().length === 0, 'closing').then(() => done(true), () => done(false));`,
          big.name,
        );
        if (!closed) throw new Error('the big workbook did not close');
        for (let round = 0; round < rounds; round += 1) {
          const sample = { start, round, steps: [], idle: [], most: 0 };
          for (const [script, phase] of [
            [GRAPH_OPEN],
            [GRAPH_MOVE, 'zoom'],
            [GRAPH_MOVE, 'pan'],
            [GRAPH_CLOSE],
          ]) {
            const result = await session
              .executeAsync(script, big.name, phase ?? null)
              .catch((failure) => ({ failure: `${phase ?? 'open or close'}: ${failure}` }));
            if (result.failure) throw new Error(result.failure);
            if (result.open !== undefined) sample.open = result.open;
            if (result.steps !== undefined) {
              sample.steps.push(...result.steps);
              sample.idle.push(...result.idle);
              sample.most = Math.max(sample.most, result.most);
            }
          }
          samples.push(sample);
        }
      } finally {
        await app.close();
      }
    }
  } finally {
    home.remove();
  }
  graphFigures[size] = samples;
}

// The Dashboard: 2,000 workbooks of one snapshot each, and the small one.
const dashboard = [];
{
  const home = makeHome();
  try {
    writeHistory(home, 1, DASHBOARD_WORKBOOKS);
    for (let start = 0; start < starts; start += 1) {
      const app = await started(home, start === 0);
      try {
        const { session } = app;
        await goTo(session, 'Dashboard', 'Dashboard');
        const { value: workbooks } = await session.invoke('list_workbooks');
        await session.waitFor(
          'the whole list',
          `const list = document.querySelector('ul[aria-label="Workbook histories"]');
           return list !== null && [...list.children].filter((entry) => !entry.hidden).length === ${workbooks.length};`,
          30_000,
        );
        // What each text must find, worked out here by the Dashboard's rule.
        const expected = {};
        for (let i = 0; i <= QUERY.length; i += 1) {
          const text = QUERY.slice(0, i);
          const query = text.trim().toLowerCase();
          expected[text] = workbooks.filter((workbook) =>
            [workbook.name, workbook.path, workbook.id].some(
              (field) => typeof field === 'string' && field.toLowerCase().includes(query),
            ),
          ).length;
        }
        for (let round = 0; round < rounds; round += 1) {
          const result = await session.executeAsync(DASHBOARD_ROUND, QUERY, expected);
          if (result.failure) throw new Error(result.failure);
          dashboard.push({ start, round, ...result });
        }
      } finally {
        await app.close();
      }
    }
  } finally {
    home.remove();
  }
}

const ms = milliseconds;
const webkit = webkitLabel();
console.log(
  `Graph and Dashboard in the application's window (WebKitGTK${webkit}, release build), ` +
    `${starts} starts x ${rounds} rounds; milliseconds to the result in the document [to the next frame]:`,
);
for (const [size, samples] of Object.entries(graphFigures)) {
  const shown = samples.map((sample) => sample.open[0]);
  const painted = samples.map((sample) => sample.open[1]);
  const steps = samples.flatMap((sample) => sample.steps);
  const idle = samples.flatMap((sample) => sample.idle);
  const cold = samples.filter((sample) => sample.round === 0);
  const target = GRAPH_TARGETS[size];
  console.log(
    `  graph of ${Number(size).toLocaleString('en-US').padStart(6)}: open median ${ms(median(shown))} [${ms(median(painted))}]` +
      `   cold ${cold.map((sample) => `${ms(sample.open[0])} [${ms(sample.open[1])}]`).join(',')}` +
      `   max [${ms(Math.max(...painted))}]   target ${target}${Math.max(...painted) > target ? '  <-- OVER' : ''}`,
  );
  console.log(
    `                     zoom and pan: ${steps.length} steps, frame median ${ms(median(steps))} max ${ms(Math.max(...steps))};` +
      ` idle frame median ${ms(median(idle))};` +
      ` at most ${Math.max(...samples.map((sample) => sample.most))} cards in the document`,
  );
}
const keys = dashboard.flatMap((sample) => sample.times);
const keyShown = keys.map((pair) => pair[0]);
const keyPainted = keys.map((pair) => pair[1]);
console.log(
  `  dashboard, ${DASHBOARD_WORKBOOKS.toLocaleString('en-US')} workbooks: keystroke to list median ${ms(median(keyShown))} [${ms(median(keyPainted))}]` +
    `   max ${ms(Math.max(...keyShown))} [${ms(Math.max(...keyPainted))}]   target ${KEYSTROKE_TARGET}` +
    (Math.max(...keyPainted) > KEYSTROKE_TARGET ? '  <-- OVER' : ''),
);
