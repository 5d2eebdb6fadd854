// Agreeing to the legal documents in the page reaches the native side,
// which records the agreement beside the data folder.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { makeHome, openApp, waitForPage } from './app.mjs';

test('agreeing records the agreement and the page moves on to the storage', async () => {
  const home = makeHome();
  const app = await openApp(home.home);
  try {
    const { session } = app;
    await waitForPage(session);
    await session.waitFor(
      'the agree button',
      `return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Agree and continue');`,
    );
    await session.click(await session.findByXPath("//button[normalize-space()='Agree and continue']"));
    await session.waitFor(
      'the page to leave the agreement screen',
      `return document.getElementById('agreement-heading') === null;`,
    );
    const record = JSON.parse(readFileSync(join(home.home, '.morvek', 'agreement.json'), 'utf8'));
    assert.deepEqual(Object.keys(record), ['version', 'accepted_at']);
    assert.match(record.accepted_at, /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?Z$/);
    const status = await session.invoke('initialize_app');
    assert.equal(status.ok, true);
    assert.deepEqual(Object.keys(status.value), ['ready', 'storage_path', 'error', 'agreement_required']);
    assert.equal(status.value.agreement_required, null);
    assert.equal(status.value.storage_path, join(home.home, '.morvek', 'data'));
  } finally {
    await app.close();
    home.remove();
  }
});
