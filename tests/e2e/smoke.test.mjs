// The smoke flow: the real application opens its window, the page loads
// from the embedded files under its security policy, the start-up gate
// shows, and calls cross the bridge both ways.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { artifacts, makeHome, openApp, root, waitForPage, webProcessOf } from './app.mjs';

// The version the project is built as, from its one place.
function projectVersion() {
  const cmake = readFileSync(join(root, 'CMakeLists.txt'), 'utf8');
  return /project\(morvek VERSION (\d+\.\d+\.\d+)/.exec(cmake)[1];
}

// Waits until a line of the application's log in `home` matches `pattern`.
async function waitForLogLine(home, pattern, limitMs = 20_000) {
  const folder = join(home, '.morvek', 'logs');
  const deadline = Date.now() + limitMs;
  for (;;) {
    const files = existsSync(folder) ? readdirSync(folder) : [];
    const text = files.map((name) => readFileSync(join(folder, name), 'utf8')).join('');
    if (text.split('\n').some((line) => pattern.test(line))) return;
    if (Date.now() > deadline) throw new Error(`no log line matches ${pattern}:\n${text}`);
    await sleep(100);
  }
}

describe('first start', () => {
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

  test('the window shows the embedded page at 1280 x 720', async () => {
    const { session } = app;
    assert.equal(await session.url(), 'morvek://localhost/');
    assert.equal(await session.title(), 'MORVEK');
    const rect = await session.windowRect();
    assert.equal(rect.width, 1280);
    assert.equal(rect.height, 720);
    const scripts = await session.execute(
      `return [...document.scripts].map((s) => s.src || 'inline');`,
    );
    assert.ok(scripts.includes('inline'));
    assert.ok(scripts.some((src) => /^morvek:\/\/localhost\/assets\/index-.*\.js$/.test(src)));
  });

  // Reading a large answer, the engine's own allocator took more than twice
  // as long as the C library's: the web process starts with the C library's
  // allocator, in two arenas (a link's browser does not, see
  // links.test.mjs), and without large pages, which the system would fill
  // back in while the page rests.
  test('the web process takes its memory from the C library, in two arenas and small pages', () => {
    const pid = webProcessOf(home.home);
    assert.notEqual(pid, null, 'no web process runs for this home folder');
    const env = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
    assert.ok(env.includes('Malloc=1'), 'the engine keeps its own allocator');
    // A C library may end each tunable's value where it reads it, in the
    // memory this file shows: the variable then reads as its first tunable,
    // and each further one as an entry of its own. One that leaves the
    // value as it is shows them all in one entry, separated by ':'.
    const at = env.findIndex((entry) => entry.startsWith('GLIBC_TUNABLES='));
    assert.notEqual(at, -1, 'GLIBC_TUNABLES is not set');
    const entries = [env[at].slice('GLIBC_TUNABLES='.length)];
    for (let i = at + 1; i < env.length && env[i].startsWith('glibc.'); i += 1) {
      entries.push(env[i]);
    }
    const tunables = entries.flatMap((entry) => entry.split(':'));
    assert.ok(tunables.includes('glibc.malloc.arena_max=2'), tunables.join(':'));
    // No large pages asked for: the system would fill the heaps' freed pages
    // back in while the page rests.
    assert.ok(!tunables.some((tunable) => tunable.startsWith('glibc.malloc.hugetlb=')), tunables.join(':'));
  });

  test('the style sheet and the fonts load from the embedded files', async () => {
    const { session } = app;
    const rules = await session.execute(
      `return [...document.styleSheets].reduce((n, sheet) => n + sheet.cssRules.length, 0);`,
    );
    assert.ok(rules > 0, 'the style sheet has rules');
    const loaded = await session.executeAsync(
      `const done = arguments[arguments.length - 1];
       document.fonts.load('16px "Plus Jakarta Sans"').then((faces) => done(faces.length), () => done(-1));`,
    );
    assert.ok(loaded > 0, 'the text face loads');
  });

  test('the start-up gate asks for the agreement', async () => {
    const { session } = app;
    const heading = await session.waitFor(
      'the agreement screen',
      `const h = document.getElementById('agreement-heading'); return h && h.textContent;`,
    );
    assert.equal(heading.trim(), 'Before you start');
    mkdirSync(artifacts, { recursive: true });
    const png = await session.screenshot();
    writeFileSync(join(artifacts, 'smoke-agreement.png'), Buffer.from(png, 'base64'));
  });

  test('commands round-trip as JSON text', async () => {
    const { session } = app;
    const info = await session.invoke('get_diagnostics_info');
    assert.equal(info.ok, true);
    assert.deepEqual(Object.keys(info.value), ['log_directory', 'error']);
    assert.deepEqual(await session.invoke('plugin:app|version'), { ok: true, value: projectVersion() });
    const storage = await session.invoke('list_workbooks');
    assert.equal(storage.ok, false);
    assert.equal(typeof storage.error, 'string');
  });

  test('the shell refuses what it does not grant', async () => {
    const { session } = app;
    for (const command of ['plugin:window|create', 'Get_diagnostics_info', 'plugin:shell|execute']) {
      assert.deepEqual(await session.invoke(command), {
        ok: false,
        error: `Command ${command} is not allowed.`,
      });
    }
    const link = await session.invoke('plugin:shell|open', { path: 'file:///etc/passwd' });
    assert.equal(link.ok, false);
    assert.match(link.error, /http:\/\/ or https:\/\//);
  });

  test('scripts the policy does not name are refused', async () => {
    const { session } = app;
    const ran = await session.execute(
      `const s = document.createElement('script');
       s.textContent = 'window.__injected = true;';
       document.head.appendChild(s);
       return window.__injected === true;`,
    );
    assert.equal(ran, false);
  });

  // Everything crosses the web view's message channels, so the page may
  // connect nowhere: not to its own files either, which it could were the
  // connections left to the policy's default.
  test('the page opens no connection, not even to its own files', async () => {
    const { session } = app;
    const tries = await session.executeAsync(
      `const done = arguments[0];
       const tried = (work) => work.then(() => 'connected', () => 'refused');
       const request = new Promise((resolve, reject) => {
         const xhr = new XMLHttpRequest();
         xhr.onload = resolve;
         xhr.onerror = reject;
         xhr.open('GET', '/favicon.svg');
         xhr.send();
       });
       Promise.all([
         tried(fetch('/index.html')),
         tried(fetch('morvek://localhost/favicon.svg')),
         tried(request),
       ]).then(done);`,
    );
    assert.deepEqual(tries, ['refused', 'refused', 'refused']);
  });

  test('the page cannot navigate away or open windows', async () => {
    const { session } = app;
    // A window is made, or not, before window.open returns.
    assert.equal(await session.execute(`return window.open('https://example.com/') === null;`), true);
    await session.execute(`window.__stayed = true; location.href = 'https://example.com/';`);
    // The refusal is logged as it is decided, so what follows is checked after
    // the decision, however long it took.
    await waitForLogLine(home.home, / WARN .*: Navigation refused uri=https:\/\/example\.com\/$/);
    assert.equal(await session.execute('return location.origin;'), 'morvek://localhost');
    assert.equal(await session.execute('return window.__stayed === true;'), true);
    assert.equal(await session.execute('return window.__MORVEK__ !== undefined;'), true);
  });
});

describe('restart', () => {
  test('the page keeps its local storage between runs', async () => {
    const home = makeHome();
    try {
      let app = await openApp(home.home);
      try {
        await waitForPage(app.session);
        await app.session.execute(`localStorage.setItem('e2e-kept', 'yes');`);
      } finally {
        await app.close();
      }
      app = await openApp(home.home);
      try {
        await waitForPage(app.session);
        assert.equal(await app.session.execute(`return localStorage.getItem('e2e-kept');`), 'yes');
      } finally {
        await app.close();
      }
    } finally {
      home.remove();
    }
  });
});
