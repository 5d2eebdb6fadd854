// What the shell does on its own, around a stand-in application
// (shell/tests/probe): events reach only the page's listeners with their
// payload text intact, argument text keeps its key order, and the exit code
// the application asks for is the program's.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { exitStatus, makeHome, openApp, probeBinary, waitForPage } from './app.mjs';

const PAYLOAD = '{"z":1,"a":"\\u00fc \\"quoted\\" </script>","revision":7}';

// Installs a recorder in front of the page's event entry point.
const RECORD_EVENTS = `
  const bridge = window.__MORVEK__;
  window.__e2eEvents = [];
  const previous = bridge.dispatchEvent;
  bridge.dispatchEvent = (name, payload) => {
    window.__e2eEvents.push([name, payload]);
    if (typeof previous === 'function') previous(name, payload);
  };`;

async function recordedAfterEmit(session) {
  assert.deepEqual(await session.invoke('get_capture_errors'), { ok: true, value: null });
  // One more round trip, so an event sent before the answer has arrived.
  await session.invoke('get_diagnostics_info');
  return session.execute('return window.__e2eEvents;');
}

describe('the shell around a stand-in application', () => {
  let home;
  let app;

  before(async () => {
    home = makeHome();
    app = await openApp(home.home, { binary: probeBinary });
    await waitForPage(app.session);
    await app.session.execute(RECORD_EVENTS);
  });

  after(async () => {
    await app?.close();
    home?.remove();
  });

  test('argument text reaches the application unchanged', async () => {
    const args = { z: 1, a: [true, null], s: 'ü "q"' };
    const reply = await app.session.invoke('list_workbooks', args);
    assert.deepEqual(reply, { ok: true, value: args });
    assert.deepEqual(Object.keys(reply.value), ['z', 'a', 's']);
  });

  test('an event nobody listens to is not sent', async () => {
    assert.deepEqual(await recordedAfterEmit(app.session), []);
  });

  test('a listened event arrives once with its payload text', async () => {
    const { session } = app;
    const listen = { event: 'snapshot-error', target: { kind: 'Any' }, handler: 41 };
    assert.deepEqual(await session.invoke('plugin:event|listen', listen), { ok: true, value: 41 });
    assert.deepEqual(await recordedAfterEmit(session), [['snapshot-error', PAYLOAD]]);
  });

  test('after unlistening the event stops', async () => {
    const { session } = app;
    await session.execute('window.__e2eEvents = [];');
    const unlisten = { event: 'snapshot-error', eventId: 41 };
    assert.deepEqual(await session.invoke('plugin:event|unlisten', unlisten), {
      ok: true,
      value: null,
    });
    assert.deepEqual(await recordedAfterEmit(session), []);
  });

  test('a reloaded page starts without listeners', async () => {
    const { session } = app;
    const listen = { event: 'snapshot-error', target: { kind: 'Any' }, handler: 42 };
    assert.equal((await session.invoke('plugin:event|listen', listen)).ok, true);
    await session.execute('location.reload();');
    await session.waitFor(
      'the reloaded page',
      `return document.readyState === 'complete' && window.__e2eEvents === undefined &&
         window.__MORVEK__ !== undefined;`,
    );
    await session.execute(RECORD_EVENTS);
    assert.deepEqual(await recordedAfterEmit(session), []);
  });

  test('event names outside the allowed characters are refused', async () => {
    const reply = await app.session.invoke('plugin:event|listen', {
      event: 'bad name',
      target: { kind: 'Any' },
      handler: 1,
    });
    assert.equal(reply.ok, false);
  });
});

test('the exit code the application asks for is the program\'s', async () => {
  const home = makeHome();
  const statusFile = join(home.home, 'exit-status');
  const app = await openApp(home.home, { binary: probeBinary, exitStatusFile: statusFile });
  try {
    await waitForPage(app.session);
    await app.session.invoke('decline_agreement').catch(() => {});
    assert.equal(await exitStatus(statusFile), 7);
  } finally {
    await app.close();
    home.remove();
  }
});
