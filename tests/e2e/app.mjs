// Starting the real application under WebDriver, each test in a home folder
// of its own.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { Session, startDriver } from './webdriver.mjs';

const root = resolve(import.meta.dirname, '..', '..');
export const appBinary = process.env.MORVEK_E2E_APP ?? join(root, 'build', 'release', 'app', 'morvek');
export const artifacts = join(root, 'build', 'e2e');

export function makeHome() {
  const home = mkdtempSync(join(tmpdir(), 'morvek-e2e-'));
  return { home, remove: () => rmSync(home, { recursive: true, force: true }) };
}

// Opens the application with HOME set to `home`; the caller closes both.
// With `exitStatusFile`, the application runs under a shell that writes its
// exit status there once it has ended.
export async function openApp(home, { exitStatusFile } = {}) {
  const env = { ...process.env, HOME: home };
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
          appBinary,
          exitStatusFile,
        ])
      : await Session.create(driver, appBinary);
  } catch (failure) {
    await driver.stop();
    throw new Error(`${failure}\n${driver.output()}`);
  }
  return {
    session,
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
