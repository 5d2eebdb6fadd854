// How long the List takes, in the application's own window, to show the
// first page of a workbook with 20,000 snapshots when its section is opened,
// and to select all of them with the section's checkbox; the targets are
// 300 ms and 150 ms. The real application runs on a data folder written by
// bench_list_history_folder, driven through WebDriver as in the end-to-end
// tests, in a virtual display.
//
// Each figure is taken inside the page, with performance.now(), from the
// click to the moment the result is in the document: for opening, the first
// page of rows (which includes the native side's answer of 20,000 records
// over the bridge); for select all, every checkbox of the page checked. The
// time to the next frame after that is shown beside it. "cold" is the first
// round after the application starts, each start a new process: the first
// opening waits for the records. A section opened again shows its first
// page from the records already loaded while they are read again, so the
// later rounds time the page alone. Run it on an otherwise idle machine:
// busy cores slow the cold figures most. The web view keeps performance.now()
// to whole milliseconds.
//
//   node bench/page_list_window.mjs [--starts 3] [--rounds 9] [--snapshots 20000]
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
const TARGETS = { open: 300, 'select all': 150 };

const { values: options } = parseArgs({
  options: {
    starts: { type: 'string', default: '3' },
    rounds: { type: 'string', default: '9' },
    snapshots: { type: 'string', default: '20000' },
  },
});
const starts = Number(options.starts);
const rounds = Number(options.rounds);
const snapshots = Number(options.snapshots);

runInVirtualDisplay();

const { makeHome, openApp, waitForPage } = await import('../tests/e2e/app.mjs');
const { agree } = await import('../tests/e2e/page.mjs');

requireBuilt('the history writer', generator);

// One round, in the page: open the section, select all, unselect all, close.
const ROUND = `
  const [key, pageRows, done] = arguments;
  const selector = (css) => css + '[data-workbook-id="' + CSS.escape(key) + '"]';
  const selectAll = document.querySelector(selector('input.workbook-select-all'));
  const header = selectAll.closest('.workbook-header').querySelector('.accordion-header');
  const rows = () => document.querySelectorAll(selector('input[data-list-nav="snapshot"]'));
  ${pageWaits('the List')}
  const measure = async (click, check) => {
    const start = performance.now();
    click();
    const shown = await until(check);
    const painted = await frame();
    return [shown - start, painted - start];
  };
  (async () => {
    const open = await measure(() => header.click(), () => rows().length === pageRows);
    const all = await measure(
      () => selectAll.click(),
      () => selectAll.checked && [...rows()].every((box) => box.checked),
    );
    const none = await measure(
      () => selectAll.click(),
      () => !selectAll.checked && [...rows()].every((box) => !box.checked),
    );
    header.click();
    await until(() => rows().length === 0);
    await new Promise((resolve) => setTimeout(resolve, 200));
    return { open, 'select all': all, 'unselect all': none };
  })().then(done, (failure) => done({ failure: String(failure) }));
`;

const home = makeHome();
const figures = { open: [], 'select all': [], 'unselect all': [] };
try {
  execFileSync(generator, [join(home.home, '.morvek', 'data'), String(snapshots)], {
    stdio: 'ignore',
  });
  for (let start = 0; start < starts; start += 1) {
    const app = await openApp(home.home);
    try {
      const { session } = app;
      await waitForPage(session);
      if (start === 0) await agree(session);
      // The newer, small workbook opens by itself; the big one stays closed.
      await session.waitFor(
        'the List with the small workbook open',
        `return document.querySelectorAll('.snapshot-card').length === 1 &&
           document.querySelectorAll('.workbook-select-all').length === 2;`,
        30_000,
      );
      const reply = await session.invoke('list_workbooks');
      const big = reply.value.find((workbook) => workbook.snapshot_count === snapshots);
      for (let round = 0; round < rounds; round += 1) {
        const result = await session.executeAsync(ROUND, big.id, Math.min(100, snapshots));
        if (result.failure) throw new Error(result.failure);
        for (const [name, pair] of Object.entries(result))
          figures[name].push({ start, round, pair });
      }
    } finally {
      await app.close();
    }
  }
} finally {
  home.remove();
}

const ms = milliseconds;
const webkit = webkitLabel();
console.log(
  `List with ${snapshots.toLocaleString('en-US')} snapshots in the application's window ` +
    `(WebKitGTK${webkit}, release build), ${starts} starts x ${rounds} rounds; ` +
    'milliseconds to the result in the document [to the next frame]:',
);
for (const [name, samples] of Object.entries(figures)) {
  const shown = samples.map((sample) => sample.pair[0]);
  const painted = samples.map((sample) => sample.pair[1]);
  const cold = samples.filter((sample) => sample.round === 0);
  const target = TARGETS[name];
  const over = target !== undefined && Math.max(...shown) > target;
  console.log(
    `  ${name.padEnd(13)} median ${ms(median(shown))} [${ms(median(painted))}]` +
      `   cold ${cold.map((sample) => `${ms(sample.pair[0])} [${ms(sample.pair[1])}]`).join(',')}` +
      `   max ${ms(Math.max(...shown))}` +
      (target === undefined ? '' : `   target ${target}${over ? '  <-- OVER' : ''}`),
  );
}
