// How the application ends: declining the legal documents and closing the
// window both end it with exit status 0.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';
import { exitStatus, makeHome, openApp, waitForPage } from './app.mjs';

test('declining the legal documents ends the application with status 0', async () => {
  const home = makeHome();
  const statusFile = join(home.home, 'exit-status');
  const app = await openApp(home.home, { exitStatusFile: statusFile });
  try {
    await waitForPage(app.session);
    const decline = await app.session.waitFor(
      'the decline button',
      `return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Decline and quit');`,
    );
    assert.ok(decline);
    const button = await app.session.findByXPath("//button[normalize-space()='Decline and quit']");
    // The window may be gone before the driver hears back about the click.
    await app.session.click(button).catch(() => {});
    assert.equal(await exitStatus(statusFile), 0);
  } finally {
    await app.close();
    home.remove();
  }
});

test('closing the window ends the application with status 0', async () => {
  const home = makeHome();
  const statusFile = join(home.home, 'exit-status');
  const app = await openApp(home.home, { exitStatusFile: statusFile });
  try {
    await waitForPage(app.session);
    await app.session.call('DELETE', '/window');
    assert.equal(await exitStatus(statusFile), 0);
  } finally {
    await app.close();
    home.remove();
  }
});
