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
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { parseArgs } from 'node:util';

const root = resolve(import.meta.dirname, '..');
const build = join(root, 'build', 'release');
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

// The window needs a display and the application a session bus: the script
// runs itself again inside a virtual display of a fixed size, with a bus of
// its own, whatever display it was started from.
if (process.env.MORVEK_BENCH_DISPLAY === undefined) {
  const env = { ...process.env, MORVEK_BENCH_DISPLAY: '1', NO_AT_BRIDGE: '1' };
  // The web view's processes refuse to sandbox themselves under root.
  if (process.getuid?.() === 0) env.WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS = '1';
  const display = ['-a', '-s', '-screen 0 1920x1080x24'];
  const child = spawnSync(
    'xvfb-run',
    [...display, 'dbus-run-session', '--', process.execPath, ...process.argv.slice(1)],
    { env, stdio: ['ignore', 'pipe', 'pipe'], encoding: 'utf8' },
  );
  // The private session bus reports the services it starts: noise.
  const noise = ['Failed to set fd limit', 'dbus-daemon[', 'SpiRegistry daemon'];
  const kept = (text) =>
    (text ?? '')
      .split('\n')
      .filter((line) => !noise.some((n) => line.includes(n)))
      .join('\n');
  process.stdout.write(kept(child.stdout));
  process.stderr.write(kept(child.stderr));
  process.exit(child.status ?? 1);
}

const { makeHome, openApp, waitForPage } = await import('../tests/e2e/app.mjs');
const { agree } = await import('../tests/e2e/page.mjs');

for (const [what, file] of [
  ['the application', join(build, 'app', 'morvek')],
  ['the history writer', generator],
]) {
  if (!existsSync(file)) {
    console.error(`${what} is not built (${file}): cmake --build --preset release`);
    process.exit(1);
  }
}

// One round, in the page: open the section, select all, unselect all, close.
const ROUND = `
  const [key, pageRows, done] = arguments;
  const selector = (css) => css + '[data-workbook-id="' + CSS.escape(key) + '"]';
  const selectAll = document.querySelector(selector('input.workbook-select-all'));
  const header = selectAll.closest('.workbook-header').querySelector('.accordion-header');
  const rows = () => document.querySelectorAll(selector('input[data-list-nav="snapshot"]'));
  const until = (check) =>
    new Promise((resolve, reject) => {
      if (check()) return resolve(performance.now());
      const timer = setTimeout(() => {
        observer.disconnect();
        reject(new Error('the List did not get there within 30 s'));
      }, 30000);
      const observer = new MutationObserver(() => {
        if (!check()) return;
        const at = performance.now();
        observer.disconnect();
        clearTimeout(timer);
        resolve(at);
      });
      observer.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    });
  // The next frame after the change: its animation callback, then a task.
  const frame = () =>
    new Promise((resolve) => requestAnimationFrame(() => setTimeout(() => resolve(performance.now()), 0)));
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

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
};
const ms = (value) => value.toFixed(0).padStart(4);
let webkit = '';
try {
  webkit = ` ${execFileSync('pkg-config', ['--modversion', 'webkit2gtk-4.1'], { encoding: 'utf8' }).trim()}`;
} catch {
  // The version is only a label.
}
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
