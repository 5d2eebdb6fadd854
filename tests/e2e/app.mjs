// Starting the real application under WebDriver, each test in a home folder
// of its own.
import assert from 'node:assert/strict';
import {
  copyFileSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { agree } from './page.mjs';
import { Session, startDriver } from './webdriver.mjs';
import { makeWorkbooks } from './workbooks.mjs';

export const root = resolve(import.meta.dirname, '..', '..');
export const appBinary = process.env.MORVEK_E2E_APP ?? join(root, 'build', 'release', 'app', 'morvek');
// The window shell around a stand-in application (shell/tests/probe).
export const probeBinary =
  process.env.MORVEK_E2E_SHELL_PROBE ?? join(root, 'build', 'release', 'shell', 'morvek_shell_probe');
export const artifacts = join(root, 'build', 'e2e');

export function makeHome() {
  const home = mkdtempSync(join(tmpdir(), 'morvek-e2e-'));
  return { home, remove: () => rmSync(home, { recursive: true, force: true }) };
}

// The process named `comm` (as /proc shows it) running with this home folder.
function processOf(home, comm) {
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      const name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      if (name !== comm) continue;
      const env = readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0');
      if (env.includes(`HOME=${home}`)) return pid;
    } catch {
      // A process that ended meanwhile.
    }
  }
  return null;
}

// The web process of the application running with this home folder.
export const webProcessOf = (home) => processOf(home, 'WebKitWebProces');

// The application itself.
export const appProcessOf = (home) => processOf(home, 'morvek');

// Opens the application with HOME set to `home`; the caller closes both.
// With `exitStatusFile`, the application runs under a shell that writes its
// exit status there once it has ended. `binary` replaces the application;
// `env` adds to its environment.
export async function openApp(home, { exitStatusFile, binary = appBinary, env: extra = {} } = {}) {
  const env = { ...process.env, ...extra, HOME: home };
  delete env.XDG_DATA_HOME;
  delete env.XDG_CONFIG_HOME;
  delete env.XDG_CACHE_HOME;
  const driver = await startDriver(env);
  let session;
  try {
    session = exitStatusFile
      ? await Session.create(driver, '/bin/sh', [
          '-c',
          '"$0" --automation; echo "$?" > "$1"',
          binary,
          exitStatusFile,
        ])
      : await Session.create(driver, binary);
  } catch (failure) {
    await driver.stop();
    throw new Error(`${failure}\n${driver.output()}`);
  }
  return {
    session,
    // What the driver and the application it started wrote so far.
    output: () => driver.output(),
    async close() {
      await session.close().catch(() => {});
      await driver.stop();
    },
  };
}

export async function waitForPage(session) {
  return session.waitFor(
    'the page to load from the embedded files',
    `return document.readyState === 'complete' && location.origin === 'morvek://localhost' &&
       document.getElementById('root') !== null && document.getElementById('root').childElementCount > 0
       && location.href;`,
  );
}

// The text of `file` once another process has written some; `failure` is
// the error's text when none comes within the limit.
export async function writtenText(file, failure, limitMs = 20_000) {
  const deadline = Date.now() + limitMs;
  while (Date.now() < deadline) {
    if (existsSync(file)) {
      const text = readFileSync(file, 'utf8');
      if (text.trim() !== '') return text;
    }
    await sleep(100);
  }
  throw new Error(failure);
}

// The exit status that the shell around the application wrote (openApp's
// exitStatusFile), once the application has ended.
export async function exitStatus(file, limitMs = 20_000) {
  return Number((await writtenText(file, 'the application did not end', limitMs)).trim());
}

// A home of its own holding one fixture workbook, copied to Documents under
// `name`, and the application open on it past the agreement.
export async function startWithWorkbook(fixture, name) {
  const home = makeHome();
  const books = makeWorkbooks(join(home.home, 'fixtures'));
  mkdirSync(join(home.home, 'Documents'));
  const path = join(home.home, 'Documents', name);
  copyFileSync(books[fixture], path);
  const app = await openApp(home.home);
  await waitForPage(app.session);
  await agree(app.session);
  // Manual mode: the automatic pass, once a minute, would otherwise capture
  // the monitored workbook between a test's copy and its click.
  await nativeValue(app.session, 'update_settings', {
    settings: { tracking_mode: 'manual', track_all_open_files: true },
  });
  return { home, app, books, path };
}

// A native command's answer, which must be a success.
export async function nativeValue(session, command, args) {
  const reply = await session.invoke(command, args);
  assert.equal(reply.ok, true, `${command}: ${reply.error}`);
  return reply.value;
}

// A screenshot of the window, to the build folder for review; answers its
// PNG bytes.
export async function saveScreenshot(session, name) {
  mkdirSync(artifacts, { recursive: true });
  const png = Buffer.from(await session.screenshot(), 'base64');
  writeFileSync(join(artifacts, `${name}.png`), png);
  return png;
}
