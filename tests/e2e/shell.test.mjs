// What the shell does on its own, around a stand-in application
// (shell/tests/probe): events reach only the page's listeners with their
// payload text intact, argument text keeps its key order, the window keeps
// its title, file dialogs are native and modal, and the exit code the
// application asks for is the program's.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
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

// Starts a call whose answer waits on the user, and keeps its reply.
async function startCall(session, command, args) {
  await session.execute(
    `window.__e2eCall = undefined;
     window.__MORVEK__.invoke(arguments[0], arguments[1]).then((r) => (window.__e2eCall = r));`,
    command,
    JSON.stringify(args),
  );
}

async function callResult(session) {
  return JSON.parse(await session.waitFor('the call to end', 'return window.__e2eCall;'));
}

async function waitForDialog(session) {
  const deadline = Date.now() + 20_000;
  for (;;) {
    const reply = await session.invoke('get_storage_usage');
    if (reply.ok && reply.value.length > 0) return reply.value;
    if (Date.now() > deadline) throw new Error('no file dialog opened');
    await sleep(100);
  }
}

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

  test('the window keeps its title whatever the page calls itself', async () => {
    const { session } = app;
    await session.execute(`document.title = 'Something else';`);
    assert.equal(await session.title(), 'Something else');
    assert.deepEqual(await session.invoke('get_settings'), { ok: true, value: 'MORVEK' });
  });

  test('an open dialog is native, modal and answers the chosen path', async () => {
    const { session } = app;
    const book = join(home.home, 'Book.xlsx');
    writeFileSync(book, 'not really a workbook');
    const options = {
      multiple: false,
      filters: [{ name: 'Excel Workbooks', extensions: ['xlsx', 'xlsm'] }],
      defaultPath: home.home,
    };
    await startCall(session, 'plugin:dialog|open', { options });
    const dialogs = await waitForDialog(session);
    assert.deepEqual(dialogs, [
      { title: 'Open', modal: true, confirmsOverwrite: false, filters: ['Excel Workbooks'] },
    ]);
    assert.deepEqual(await session.invoke('get_recovery_info', { path: book }), {
      ok: true,
      value: null,
    });
    assert.deepEqual(await callResult(session), { ok: true, value: book });
  });

  test('a cancelled save dialog answers null', async () => {
    const { session } = app;
    const options = { title: 'Save Recovery Copy', defaultPath: 'Book (recovered).xlsx' };
    await startCall(session, 'plugin:dialog|save', { options });
    const dialogs = await waitForDialog(session);
    // The files saved through it are never written over an existing one, so
    // the dialog does not offer to replace one first.
    assert.deepEqual(dialogs, [
      { title: 'Save Recovery Copy', modal: true, confirmsOverwrite: false, filters: [] },
    ]);
    assert.equal((await session.invoke('get_recovery_info', {})).ok, true);
    assert.deepEqual(await callResult(session), { ok: true, value: null });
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
