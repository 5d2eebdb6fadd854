// How fast the Diff view shows a large comparison in the application's own
// window, and whether it survives a very large one. The real application
// runs on a data folder written by bench_diff_history_folder (two snapshots
// of one workbook that differ in N cells), driven through WebDriver as in the
// end-to-end tests, in a virtual display; get_diff answers the whole report
// through the real bridge.
//
// Figures, taken inside the page with performance.now():
//   - first page: from the moment the reply text of get_diff reached the page
//     (the bridge marks it, before the text is read; for an answer large
//     enough to come as a stream, when the reply naming the stream arrived, so
//     the figure includes carrying its bytes) to the first page of 100 rows in
//     the document [and to the next frame]; target 300 ms; "after reading" is
//     the same from the moment the report was read (parsed);
//   - sheet tab: from a click on another sheet's tab to its first page; 100 ms;
//   - next page: from a click on Next to the second page; 50 ms;
//   - number formats: 100,000 calls of the page's number-format display over a
//     mix of formats, in the page, through the renderer the cell table uses
//     (each format code read once); 250 ms (the module bundled on its own by
//     the page's bundler and run as a script in the same window).
// The first number-format run includes the engine's warm-up. The page gives
// get_diff 10 s: a comparison whose answer comes later shows the time-out
// text, and the benchmark then reports when the late answer reached the page
// and the memory its reading took.
// For each size it also reports the whole time from opening the route to the
// painted page (native comparison and transfer included), the longest time the
// page's main thread did not run a timer (a frozen window), and the web
// process's peak resident memory (VmHWM).
//
// Memory: the resident memory of the application and of its web process
// (and how much of it is in large pages), after the agreement, after each
// round (the report shown, then back to the List), and for the very large
// case once more at each of the `--idle` marks (seconds from the last round,
// "75" or "15,75,300") with nothing to do: what a comparison leaves behind
// once it is gone from the screen. It also counts the collections the shell
// asked the web process for meanwhile, from the application's debug log.
//
// With `--scroll S`, right after the last opening of the very large case the
// List is scrolled with the mouse wheel for S seconds, and the longest gap
// between two frames of the page meanwhile (requestAnimationFrame) is
// reported: work the shell leaves for when the page rests must not land
// under the user's hand. With `--come-back 4,5.5,...` the user instead comes
// back after each opening of the very large case (one opening for each
// pause given, in place of --huge-rounds): after that many seconds of rest
// from leaving the Diff view the wheel turns for `--scroll` seconds (5 when
// unset), and then once more after the same rest. The collections at rest
// start after five seconds of rest, so pauses around that land the user's
// hand on them; the longest frame gap of each try, rest and wheel, is
// reported, with the collections asked for meanwhile. `--view graph` scrolls the Graph view
// instead of the List.
//
//   node bench/page_diff_window.mjs [--changed 100000] [--rounds 5] [--huge 1000000]
//                                   [--huge-rounds 3] [--idle 75] [--scroll 0]
//                                   [--come-back SECONDS,...] [--view list|graph]
//
// --huge 0 skips the very large case. Needs a release build (cmake --build
// --preset release --target morvek bench_diff_history_folder) and what the
// end-to-end tests need (scripts/setup). Figures are printed, never judged by
// the tests.
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import {
  build,
  median,
  milliseconds,
  pageWaits,
  requireBuilt,
  root,
  runInVirtualDisplay,
  webkitLabel,
} from './window_bench.mjs';

const generator = join(build, 'bench', 'bench_diff_history_folder');
const TARGETS = {
  'first page': 300,
  'sheet tab': 100,
  'next page': 50,
  'number formats': 250,
};

const { values: options } = parseArgs({
  options: {
    changed: { type: 'string', default: '100000' },
    rounds: { type: 'string', default: '5' },
    huge: { type: 'string', default: '1000000' },
    'huge-rounds': { type: 'string', default: '3' },
    idle: { type: 'string', default: '75' },
    scroll: { type: 'string', default: '0' },
    'come-back': { type: 'string', default: '' },
    view: { type: 'string', default: 'list' },
  },
});
const changed = Number(options.changed);
const rounds = Number(options.rounds);
const huge = Number(options.huge);
const hugeRounds = Number(options['huge-rounds']);
const idleMarks = options.idle
  .split(',')
  .map(Number)
  .filter((mark) => mark > 0)
  .sort((a, b) => a - b);
const idleSeconds = idleMarks.at(-1) ?? 0;
const comeBack = options['come-back']
  .split(',')
  .filter((text) => text !== '')
  .map(Number);
const scrollSeconds = Number(options.scroll) || (comeBack.length > 0 ? 5 : 0);
const scrolledView = options.view === 'graph' ? 'Graph' : 'List';

// The shell's collections are counted from the application's debug log.
process.env.GRIDKEEP_LOG ??= 'debug';
runInVirtualDisplay();

const { appProcessOf, makeHome, openApp, waitForPage, webProcessOf } =
  await import('../tests/e2e/app.mjs');
const { agree } = await import('../tests/e2e/page.mjs');

requireBuilt('the comparison writer', generator);

// The page's number-format module as one script for the window, built by the
// page's own bundler (minified, as in the page), that sets
// window.__morvekRenderNumberFormat.
async function numberFormatScript() {
  const { build: bundle } = await import(
    join(root, 'ui', 'node_modules', 'vite', 'dist', 'node', 'index.js')
  );
  const result = await bundle({
    configFile: false,
    logLevel: 'error',
    root: join(root, 'ui'),
    build: {
      write: false,
      minify: true,
      lib: {
        entry: join(root, 'ui', 'src', 'numberFormat', 'renderNumberFormat.ts'),
        formats: ['iife'],
        name: '__morvekNumberFormat',
      },
    },
  });
  const output = (Array.isArray(result) ? result[0] : result).output[0];
  return `${output.code}\nwindow.__morvekRenderNumberFormat = __morvekNumberFormat.createNumberFormatRenderer();`;
}

// Shared helpers inside the page.
const HELPERS = `
  const rows = () => document.querySelectorAll('table.cell-changes tbody tr');
  const firstRef = () => document.querySelector('table.cell-changes tbody tr .cell-ref')?.textContent ?? null;
  ${pageWaits('the Diff view', 120000)}
  const go = (path) => {
    history.pushState({}, '', path);
    dispatchEvent(new PopStateEvent('popstate', { state: history.state }));
  };
`;

// Opens the comparison. The page records, as they happen, when the first
// page of rows is in the document and painted, and the longest time its main
// thread ran no timer; the runner polls for them, so that a page busy for
// longer than one WebDriver call still gets measured.
const OPEN = `
  const [a, b] = arguments;
  ${HELPERS}
  const bench = { frozen: 0 };
  window.__morvekDiffBench = bench;
  let last = performance.now();
  bench.watch = setInterval(() => {
    const now = performance.now();
    bench.frozen = Math.max(bench.frozen, now - last);
    last = now;
  }, 50);
  performance.clearMarks('reply get_diff');
  performance.clearMarks('diff report read');
  bench.opened = performance.now();
  until(() => rows().length > 0 && document.querySelector('.diff-footer') !== null, 'the Diff view', 600000).then(
    async (shown) => {
      bench.shown = shown;
      bench.painted = await frame();
      clearInterval(bench.watch);
    },
    (failure) => { bench.failure = String(failure); },
  );
  go('/diff?a=' + a + '&b=' + b);
`;

const POLL = `
  const bench = window.__morvekDiffBench;
  const alert = document.querySelector('[role="alert"]');
  if (alert !== null) return { error: alert.textContent };
  if (bench.failure) return { error: bench.failure };
  if (bench.painted === undefined) return null;
  const mark = (name) => performance.getEntriesByName(name).at(-1)?.startTime ?? NaN;
  const reply = mark('reply get_diff');
  const read = mark('diff report read');
  return {
    total: [bench.painted - bench.opened],
    'first page': [bench.shown - reply, bench.painted - reply],
    'after reading': [bench.shown - read, bench.painted - read],
    frozen: [bench.frozen],
    rows: document.querySelectorAll('table.cell-changes tbody tr').length,
  };
`;

// Another sheet's tab, then Next, then back to the List.
const STEPS = `
  const done = arguments[arguments.length - 1];
  ${HELPERS}
  (async () => {
    const result = {};
    const tabs = [...document.querySelectorAll('.diff-sheet-tab')];
    const other = tabs.find((tab) => tab.getAttribute('aria-pressed') !== 'true');
    if (other !== undefined) {
      const before = firstRef();
      const start = performance.now();
      other.click();
      const at = await until(() => other.getAttribute('aria-pressed') === 'true' && rows().length > 0);
      result['sheet tab'] = [at - start, (await frame()) - start];
      tabs[0].click();
      await until(() => tabs[0].getAttribute('aria-pressed') === 'true' && firstRef() === before);
      await frame();
    }
    const next = [...document.querySelectorAll('nav[aria-label="Cell changes pages"] button')]
      .find((button) => button.textContent === 'Next');
    if (next !== undefined && !next.disabled) {
      const before = firstRef();
      const start = performance.now();
      next.click();
      const at = await until(() => firstRef() !== before);
      result['next page'] = [at - start, (await frame()) - start];
    }
    go('/');
    await until(() => rows().length === 0);
    await new Promise((resolve) => setTimeout(resolve, 500));
    return result;
  })().then(done, (failure) => done({ failure: String(failure) }));
`;

// The longest time between two frames of the page, from a chain of
// requestAnimationFrame callbacks started here and read by SCROLLED.
const FRAMES = `
  const frames = { longest: 0, count: 0, last: performance.now(), on: true };
  window.__morvekFrames = frames;
  const tick = (now) => {
    frames.longest = Math.max(frames.longest, now - frames.last);
    frames.last = now;
    frames.count += 1;
    if (frames.on) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
`;
const SCROLLED = `
  const frames = window.__morvekFrames;
  frames.on = false;
  return { longest: frames.longest, count: frames.count };
`;

// Turns the mouse wheel over the List, down and up, a notch every 100 ms for
// `seconds`, with the X server's own buttons as a person's mouse would, and
// answers the longest gap between two frames of the page meanwhile.
async function showScrolledView(session) {
  if (scrolledView !== 'Graph') return;
  await session.execute(
    `[...document.querySelectorAll('nav[aria-label="Main navigation"] a')]
       .find((link) => link.textContent === 'Graph')?.click();`,
  );
}

async function pointAtWindow(session) {
  const rect = await session.windowRect();
  const x = String(Math.round(rect.x + rect.width / 2));
  const y = String(Math.round(rect.y + rect.height / 2));
  execFileSync('xdotool', ['mousemove', x, y]);
}

// With `watched`, the frames are already watched and the pointer is over the
// window: the first notch is the user's first input.
async function scrollList(session, seconds, watched = false) {
  if (!watched) {
    await showScrolledView(session);
    await pointAtWindow(session);
    await session.execute(FRAMES);
  }
  const until = Date.now() + seconds * 1000;
  for (let notch = 0; Date.now() < until; notch += 1) {
    execFileSync('xdotool', ['click', notch % 10 < 5 ? '5' : '4']);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  return session.execute(SCROLLED);
}

const LATE = `
  const bench = window.__morvekDiffBench;
  const reply = performance.getEntriesByName('reply get_diff').at(-1)?.startTime;
  if (reply === undefined) return null;
  return { reply: reply - bench.opened, frozen: bench.frozen };
`;

async function waitForLateReply(session, limitMs) {
  const deadline = Date.now() + limitMs;
  while (Date.now() < deadline) {
    try {
      const late = await session.execute(LATE);
      if (late) {
        // Let the page read it and settle.
        await new Promise((resolve) => setTimeout(resolve, 5000));
        return late;
      }
    } catch {
      // Busy: keep waiting.
    }
    await new Promise((resolve) => setTimeout(resolve, 500));
  }
  return null;
}

// Polls the page until the first page is painted or an error is shown; a
// call that does not answer (a busy page) counts as waiting.
async function waitForFirstPage(session, limitMs) {
  const deadline = Date.now() + limitMs;
  for (;;) {
    try {
      const state = await session.execute(POLL);
      if (state) return state;
    } catch {
      // The page did not answer within one WebDriver call: still busy.
    }
    if (Date.now() > deadline) return { error: `no first page within ${limitMs / 1000} s` };
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
}

function peakMb(pid) {
  try {
    const status = readFileSync(`/proc/${pid}/status`, 'utf8');
    const line = status.split('\n').find((l) => l.startsWith('VmHWM:'));
    return Math.round(Number(line.split(/\s+/)[1]) / 1024);
  } catch {
    return NaN;
  }
}

// Resident memory of a process and the part of it in large pages, in MB.
function residentMb(pid) {
  try {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const field = (name) => {
      const line = rollup.split('\n').find((l) => l.startsWith(`${name}:`));
      return Math.round(Number(line.split(/\s+/)[1]) / 1024);
    };
    return { rss: field('Rss'), large: field('AnonHugePages') };
  } catch {
    return { rss: NaN, large: NaN };
  }
}

// The collections the shell has asked the web process for, and what the
// web process reported of each (how long it took, what went back), from
// the application's log files.
const ASKED = "Asking the page's script engine for a full collection";
const COLLECTED = "The page's script engine collected";
function loggedLines(home, message) {
  const folder = join(home, '.morvek', 'logs');
  try {
    return readdirSync(folder)
      .filter((name) => name.startsWith('morvek'))
      .flatMap((name) => readFileSync(join(folder, name), 'utf8').split('\n'))
      .filter((line) => line.includes(`: ${message}`));
  } catch {
    return [];
  }
}
const askedCollections = (home) => loggedLines(home, ASKED).length;

const pause = (seconds) => new Promise((resolve) => setTimeout(resolve, seconds * 1000));

async function runCase(changedCells, caseRounds, extra, idle = [], scroll = 0, tries = []) {
  const home = makeHome();
  const figures = {};
  let info = {};
  try {
    const out = execFileSync(
      generator,
      [join(home.home, '.morvek', 'data'), String(changedCells), String(changedCells)],
      { encoding: 'utf8' },
    );
    const [a, b, count] = out.trim().split(' ');
    info.changed = Number(count);
    const app = await openApp(home.home);
    try {
      const { session } = app;
      await waitForPage(session);
      await agree(session);
      const pid = webProcessOf(home.home);
      const appPid = appProcessOf(home.home);
      info.before = pid === null ? NaN : peakMb(pid);
      info.memory = [];
      const memory = (when) =>
        info.memory.push({ when, app: residentMb(appPid), web: residentMb(pid) });
      memory('start');
      if (extra) Object.assign(figures, await extra(session));
      if (tries.length > 0) info.comeBack = [];
      const roundsHere = info.comeBack ? tries.length : caseRounds;
      for (let round = 0; round < roundsHere; round += 1) {
        await session.execute(OPEN, a, b);
        const first = await waitForFirstPage(session, 300_000);
        if (first.error !== undefined) {
          info.failure = first.error;
          // A late answer is still read by the page before it is dropped:
          // wait for it, for its time and the memory it takes.
          info.late = await waitForLateReply(session, 600_000);
          break;
        }
        info.rows = first.rows;
        const steps = await session.executeAsync(STEPS);
        if (steps.failure) throw new Error(steps.failure);
        for (const [name, pair] of Object.entries({ ...first, ...steps })) {
          if (name === 'rows') continue;
          (figures[name] ??= []).push(pair);
        }
        memory(`open ${round + 1}`);
        if (info.comeBack) {
          await showScrolledView(session);
          await pointAtWindow(session);
          for (let again = 0; again < 2; again += 1) {
            // Frames are watched from the start of the rest: a stall in it
            // is one a user coming back then would meet.
            await session.execute(FRAMES);
            const asked = askedCollections(home.home);
            await pause(tries[round]);
            const scrolled = await scrollList(session, scroll, true);
            info.comeBack.push({
              seconds: tries[round],
              ...scrolled,
              asked: askedCollections(home.home) - asked,
            });
          }
        }
      }
      const left = Date.now();
      if (scroll > 0 && info.failure === undefined && !info.comeBack) {
        info.scroll = await scrollList(session, scroll);
      }
      info.peak = pid === null ? NaN : peakMb(pid);
      if (info.failure === undefined) {
        for (const mark of idle) {
          await pause(mark - (Date.now() - left) / 1000);
          memory(`${mark} s idle`);
        }
      }
      info.asked = askedCollections(home.home);
      info.collected = loggedLines(home.home, COLLECTED).map((line) =>
        line.slice(line.indexOf(COLLECTED) + COLLECTED.length).trim(),
      );
      info.alive = await session.execute('return document.title;').then(
        (title) => typeof title === 'string',
        () => false,
      );
    } finally {
      await app.close();
    }
  } catch (failure) {
    info.failure = String(failure);
  } finally {
    home.remove();
  }
  return { figures, info };
}

const NUMBER_FORMAT_ROUND = `
  const done = arguments[arguments.length - 1];
  const render = window.__morvekRenderNumberFormat;
  const cases = [
    ['1234.5', '#,##0.00'], ['-1234.5', 'Built-in format #6'], ['0.25', '0%'],
    ['45000.5', 'yyyy-mm-dd hh:mm:ss'], ['2023-03-15 (serial 45000.5, 1900 system)', 'm/d/yyyy h:mm'],
    ['1.5', '[h]:mm:ss'], ['12345', '0.00E+00'], ['3.14159265358979', null], ['abc', '"Name: "@'],
    ['5', '[>100]0'], ['1234567', '0.0,,"M"'], ['0.5', 'h:mm AM/PM'], ['TRUE', null],
    ['123456789012.5', null], ['-5', '0;(0)'], ['7', '[$€-407] #,##0.00'],
  ];
  const start = performance.now();
  let length = 0;
  for (let i = 0; i < 100000; i += 1) {
    const [value, format] = cases[i % cases.length];
    length += render(value, format).text.length;
  }
  const total = performance.now() - start;
  // Each case alone, 10,000 calls, to show which formats cost most.
  const each = cases.map(([value, format]) => {
    const from = performance.now();
    for (let i = 0; i < 10000; i += 1) length += render(value, format).text.length;
    return [value + ' | ' + format, performance.now() - from];
  });
  done([total, length, each]);
`;

const ms = (value) => milliseconds(value, 5);

function print(title, { figures, info }) {
  console.log(title);
  if (info.failure) console.log(`  FAILED: ${info.failure}`);
  if (info.late) {
    console.log(
      `  the answer reached the page ${(info.late.reply / 1000).toFixed(1)} s after opening; ` +
        `longest stall of the page ${ms(info.late.frozen)} ms`,
    );
  } else if (info.late === null) {
    console.log('  no answer reached the page');
  }
  for (const [name, pairs] of Object.entries(figures)) {
    const first = pairs.map((pair) => pair[0]);
    const second = pairs.map((pair) => pair[1]).filter((v) => v !== undefined);
    const target = TARGETS[name];
    const over = target !== undefined && Math.max(...first) > target;
    console.log(
      `  ${name.padEnd(15)} median ${ms(median(first))}` +
        (second.length ? ` [${ms(median(second))}]` : '       ') +
        `   max ${ms(Math.max(...first))}   all ${first.map((v) => v.toFixed(0)).join(',')}` +
        (target === undefined ? '' : `   target ${target}${over ? '  <-- OVER' : ''}`),
    );
  }
  console.log(
    `  changed cells ${info.changed?.toLocaleString('en-US')}, rows on the first page ${info.rows}, ` +
      `web process peak ${info.peak} MB (after start ${info.before} MB), window alive ${info.alive === true}`,
  );
  if (info.scroll) {
    console.log(
      `  scrolling the ${scrolledView} ${scrollSeconds} s right after leaving: longest frame gap ` +
        `${ms(info.scroll.longest)} ms over ${info.scroll.count} frames`,
    );
  }
  for (const tried of info.comeBack ?? []) {
    console.log(
      `  coming back to the ${scrolledView} after ${tried.seconds} s, ${scrollSeconds} s of wheel: ` +
        `longest frame gap ${ms(tried.longest)} ms over ${tried.count} frames, ` +
        `${tried.asked} collection(s) asked for meanwhile`,
    );
  }
  if (info.asked !== undefined) console.log(`  collections asked for in all: ${info.asked}`);
  for (const collected of info.collected ?? []) console.log(`    collected: ${collected}`);
  if (info.memory?.length) {
    const column = (m) => `${m.rss} (${m.large})`.padStart(12);
    console.log(
      `  resident MB (in large pages)  ${info.memory.map((m) => m.when.padStart(12)).join('')}`,
    );
    for (const process of ['app', 'web']) {
      const name = process === 'app' ? 'application' : 'web process';
      console.log(`    ${name.padEnd(27)}${info.memory.map((m) => column(m[process])).join('')}`);
    }
  }
}

const webkit = webkitLabel();
console.log(
  `Diff view in the application's window (WebKitGTK${webkit}, release build); milliseconds to the ` +
    'result in the document [to the next frame]:',
);

const formatScript = await numberFormatScript();
const numberFormats = async (session) => {
  await session.execute(formatScript);
  const runs = [];
  let each = [];
  for (let i = 0; i < 5; i += 1) {
    const [total, , cases] = await session.executeAsync(NUMBER_FORMAT_ROUND);
    runs.push([total]);
    each = cases;
  }
  const slowest = each.sort((x, y) => y[1] - x[1]).slice(0, 4);
  console.log(
    `  number formats, slowest cases (ms per 10,000 calls, last run): ${slowest
      .map(([name, time]) => `${name} ${time.toFixed(0)}`)
      .join('; ')}`,
  );
  return { 'number formats': runs };
};

print(
  `${changed.toLocaleString('en-US')} changed cells, ${rounds} rounds:`,
  await runCase(changed, rounds, numberFormats),
);
if (huge > 0) {
  print(
    `${huge.toLocaleString('en-US')} changed cells, ${hugeRounds} round${hugeRounds === 1 ? '' : 's'}, ` +
      `then ${idleSeconds} s idle:`,
    await runCase(huge, hugeRounds, undefined, idleMarks, scrollSeconds, comeBack),
  );
}
