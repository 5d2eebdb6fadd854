// What the shell does on its own, around a stand-in application
// (shell/tests/probe): events reach only the page's listeners with their
// payload text intact, argument text keeps its key order, the window keeps
// its title, file dialogs are native and modal, and the exit code the
// application asks for is the program's. A large answer reaches the page as
// a stream of pieces, each read once and only by the page's own document,
// and the page's views read it intact; no other script of the page hears a
// piece, and none it sends changes an answer, even one that has replaced the
// DOM's and the language's functions the bridge uses; an answer for a document that
// is gone is not kept, and only one (in the probe) waits to be read at a time.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { promisify } from 'node:util';
import { exitStatus, makeHome, openApp, probeBinary, waitForPage } from './app.mjs';
import { buttonNamed, clickButton, labelled, textsOf, waitForElement } from './page.mjs';

const execFileAsync = promisify(execFile);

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

// The probe's comparison of this many cells is carried as a stream of pieces.
const CELLS = 20000;

// The forged report both hostile scripts declare and answer with: one cell
// change on a sheet named FORGED, which no true report holds.
const FORGED_REPORT = `
  const forged = JSON.stringify({
    added_sheets: [],
    removed_sheets: [],
    cell_changes: [
      { row: 0, col: 0, sheet: 'FORGED', old_value: null, new_value: 'forged', change_type: 'added' },
    ],
    merged_cell_changes: [],
    sheet_order_change: null,
    original_files_equal: false,
    vba_changes: [],
    sheet_visibility_changes: [],
  });
`;

// A script of the page's main world that listens on the document and the
// window for every event the piece reader and the page's bridge exchange,
// answers each request it hears with a forged report, and can send forged
// pieces and refusals of its own, and requests and offers as the reader
// would, at any time (window.__e2eForge). What it hears from others is kept
// in window.__e2eHeard.
const FORGER = `
  ${FORGED_REPORT}
  const own = new WeakSet();
  const send = (target, event) => {
    own.add(event);
    target.dispatchEvent(event);
  };
  window.__e2eHeard = [];
  window.__e2eForge = (token) => {
    for (const target of [document, window]) {
      send(target, new CustomEvent('morvek:piece', { detail: forged, bubbles: true }));
      send(target, new CustomEvent('morvek:piece-refused', { detail: 'forged', bubbles: true }));
      send(target, new CustomEvent('morvek:read-piece', { detail: token, bubbles: true }));
      send(target, new Event('morvek:piece-reader', { bubbles: true }));
      send(target, new MouseEvent('morvek:piece-line', { relatedTarget: document, cancelable: true }));
    }
  };
  const types = ['morvek:read-piece', 'morvek:piece', 'morvek:piece-refused', 'morvek:piece-line', 'morvek:piece-reader'];
  for (const target of [document, window]) {
    for (const type of types) {
      target.addEventListener(
        type,
        (event) => {
          if (own.has(event)) return;
          window.__e2eHeard.push(type);
          if (type === 'morvek:read-piece') window.__e2eForge(event.detail);
        },
        true,
      );
    }
  }`;

// A script of the page's main world that replaces what the page's bridge
// uses of the DOM and of the language (dispatching and listening on event
// targets, the CustomEvent constructor, its detail getter, the array
// methods push and shift) with functions that do the same and keep, in
// window.__e2eReplacedHeard, whatever of the bridge's and the piece
// reader's talk passes through them: an event of theirs, the element they
// talk on, the text of a piece. Handed a request on that element, it
// answers it at once with a forged report (and the requests after it with
// white space), ahead of the reader.
const REPLACER = `
  ${FORGED_REPORT}
  const heard = (window.__e2eReplacedHeard = []);
  let forging = false;
  let forgedOnce = false;
  const note = (what) => {
    if (!forging) heard[heard.length] = what;
  };
  // The report's own keys, which no text the page shows holds with quotes.
  const pieceLike = /"(change_type|cell_changes|old_value|new_value|sheet_visibility_changes)":/;
  const notePieces = (values) => {
    for (const value of values) {
      if (typeof value === 'string' && (value.length >= 65536 || pieceLike.test(value))) {
        note('a piece');
      }
    }
  };
  const noteEvent = (target, type) => {
    if (typeof type !== 'string' || !type.startsWith('morvek:')) return;
    note(type);
    if (target instanceof Element && !target.isConnected) note('the line');
  };
  const kept = {
    dispatchEvent: EventTarget.prototype.dispatchEvent,
    addEventListener: EventTarget.prototype.addEventListener,
    removeEventListener: EventTarget.prototype.removeEventListener,
    push: Array.prototype.push,
    shift: Array.prototype.shift,
    CustomEvent: window.CustomEvent,
    detail: Object.getOwnPropertyDescriptor(CustomEvent.prototype, 'detail'),
  };
  EventTarget.prototype.dispatchEvent = function (event) {
    noteEvent(this, event.type);
    const sent = kept.dispatchEvent.call(this, event);
    if (!forging && event.type === 'morvek:read-piece' && this instanceof Element && !this.isConnected) {
      forging = true;
      const reply = forgedOnce ? ' ' : forged;
      forgedOnce = true;
      kept.dispatchEvent.call(this, new kept.CustomEvent('morvek:piece', { detail: reply }));
      forging = false;
    }
    return sent;
  };
  EventTarget.prototype.addEventListener = function (...args) {
    noteEvent(this, args[0]);
    return kept.addEventListener.apply(this, args);
  };
  EventTarget.prototype.removeEventListener = function (...args) {
    noteEvent(this, args[0]);
    return kept.removeEventListener.apply(this, args);
  };
  Array.prototype.push = function (...values) {
    notePieces(values);
    return kept.push.apply(this, values);
  };
  Array.prototype.shift = function () {
    const value = kept.shift.call(this);
    notePieces([value]);
    return value;
  };
  window.CustomEvent = function (type, init) {
    noteEvent(undefined, type);
    notePieces([init?.detail]);
    return new kept.CustomEvent(type, init);
  };
  window.CustomEvent.prototype = kept.CustomEvent.prototype;
  Object.defineProperty(kept.CustomEvent.prototype, 'detail', {
    ...kept.detail,
    get() {
      const value = kept.detail.get.call(this);
      noteEvent(undefined, this.type);
      notePieces([value]);
      return value;
    },
  });`;

// A fresh document of the page at `path`// A fresh document of the page at `path` (the Diff view, reloaded, would
// ask for its comparison again).
async function reloadAt(session, path) {
  await session.execute(
    `window.__e2eOld = true;
     history.pushState({}, '', arguments[0]);
     location.reload();`,
    path,
  );
  await session.waitFor('the reloaded page', 'return window.__e2eOld === undefined;');
  await waitForPage(session);
}

// The texts of the cells of the changed-cell rows on the page shown.
const shownRows = (session) =>
  session.execute(
    `return [...document.querySelectorAll('table.cell-changes tbody tr')]
       .map((row) => [...row.querySelectorAll('td')].slice(0, 4).map((td) => td.textContent));`,
  );

// Opens the Diff view on the probe's comparison of `cells` cells (running
// `alongside` in the page as it goes there) and checks that it shows that
// comparison, read whole from its stream: its summary, its one sheet tab, its
// first row and its counts.
async function showsTheStreamedComparison(session, cells, alongside = '') {
  await session.execute(
    `history.pushState({}, '', '/diff?a=p&b=' + arguments[0]);
     dispatchEvent(new PopStateEvent('popstate', { state: history.state }));
     ${alongside}`,
    `${cells}`,
  );
  // The comparison, or the failure to read one.
  await waitForElement(
    session,
    'the comparison',
    `${labelled('Comparison summary')} | ${buttonNamed('Retry')}`,
    30_000,
  );
  assert.deepEqual(await textsOf(session, `${labelled('Comparison summary')}/span`), [
    `${cells.toLocaleString('en-US')} cell changes`,
    'Saved files differ',
  ]);
  assert.deepEqual(await textsOf(session, `//button[@class='diff-sheet-tab']`), ['Blatt "ü"']);
  assert.deepEqual((await shownRows(session))[0], ['A1', 'Modified', 'old 0 },{"x":', 'new 0 日本']);
  assert.equal(
    await session.execute(`return document.querySelector('.diff-footer').textContent;`),
    `0 added • 0 removed • ${cells} modified`,
  );
}

describe('a large answer, carried as a stream', () => {
  let home;
  let app;

  before(async () => {
    home = makeHome();
    app = await openApp(home.home, { binary: probeBinary, env: { MORVEK_PROBE_READY: '1' } });
    await waitForPage(app.session);
  });

  after(async () => {
    await app?.close();
    home?.remove();
  });

  // Reads a stream's pieces as the page does, then asks once more.
  const readStream = (session, reply) =>
    session.executeAsync(
      `const [token, pieces, done] = arguments;
       (async () => {
         const parts = [];
         for (let i = 0; i < pieces; i += 1) parts.push(await window.__MORVEK__.readPiece(token));
         const again = await window.__MORVEK__.readPiece(token).then(() => 'read again', String);
         return { text: parts.join(''), sizes: parts.map((part) => new TextEncoder().encode(part).length), again };
       })().then(done, (failure) => done({ failure: String(failure) }));`,
      reply.stream,
      reply.pieces,
    );

  const largeAnswer = async (session, cells = CELLS) => {
    const reply = await session.invoke('get_diff', { snapshotAId: 'p', snapshotBId: `${cells}` });
    assert.equal(reply.ok, true, JSON.stringify(reply));
    assert.match(reply.stream, /^[0-9a-f]{32}$/);
    return reply;
  };

  // Reads a large answer while the page holds an object only a full collection
  // frees, then lets the object go. window.__e2eCollected turns true once it
  // is collected. Answers the address that asked.
  const readLargeAnswer = async (session) => {
    await session.execute(
      `window.__e2eCollected = false;
       window.__e2eRegistry = new FinalizationRegistry(() => { window.__e2eCollected = true; });
       window.__e2eKept = { cells: new Array(100000).fill(0) };
       window.__e2eRegistry.register(window.__e2eKept, 'kept');`,
    );
    const asked = await session.execute('return location.href;');
    await readStream(session, await largeAnswer(session));
    return asked;
  };

  // Drops the object and leaves the address that asked; answers when, on
  // this machine's clock, just before leaving.
  const leave = async (session) => {
    const at = Date.now();
    await session.execute(`window.__e2eKept = null; history.pushState({}, '', '/elsewhere');`);
    return at;
  };

  test('arrives whole, in pieces that can each be read once', async () => {
    const { session } = app;
    const reply = await largeAnswer(session);
    assert.ok(reply.pieces > 1, `${reply.pieces} pieces`);
    const read = await readStream(session, reply);
    // Each piece is whole text of at most the probe's 256 KiB.
    assert.ok(
      read.sizes.every((size) => size > 0 && size <= 256 << 10),
      String(read.sizes),
    );
    assert.equal(read.failure, undefined);
    assert.equal(read.again, 'Error: No such answer.');
    const report = JSON.parse(read.text);
    assert.deepEqual(Object.keys(report), [
      'added_sheets',
      'removed_sheets',
      'cell_changes',
      'merged_cell_changes',
      'sheet_order_change',
      'original_files_equal',
      'vba_changes',
      'sheet_visibility_changes',
    ]);
    assert.equal(report.cell_changes.length, CELLS);
    assert.deepEqual(report.cell_changes[12345], {
      row: 12345,
      col: 0,
      sheet: 'Blatt "ü"',
      old_value: 'old 12345 },{"x":',
      new_value: 'new 12345 日本',
      old_formula: null,
      new_formula: null,
      old_format: null,
      new_format: null,
      change_type: 'modified',
    });
  });

  test('is read by the page alone: not by a frame, nor by the next document', async () => {
    const { session } = app;
    // A frame showing one of the page's documents asks for the first piece
    // every way a page could:
    // through the channel (only the piece reader's world sees it), through
    // a reader of its own document (the reader runs in the top frame alone)
    // and through the page's document (the reader and the page's bridge
    // talk on an element of no document). Its request goes first, so had it
    // been served, the page would miss that piece.
    const reply = await largeAnswer(session);
    const read = await session.executeAsync(
      `const [token, pieces, done] = arguments;
       const frame = document.createElement('iframe');
       frame.src = '/frame';
       let frameRead = 'nothing';
       (async () => {
         await new Promise((resolve) => {
           frame.onload = resolve;
           document.body.append(frame);
         });
         const inside = frame.contentWindow;
         const channel = inside.webkit?.messageHandlers?.morvekStream;
         if (channel !== undefined) channel.postMessage(token).then(() => (frameRead = 'a piece'));
         inside.document.addEventListener('morvek:piece', () => (frameRead = 'a piece'));
         inside.document.dispatchEvent(new inside.CustomEvent('morvek:read-piece', { detail: token }));
         inside.parent.document.addEventListener('morvek:piece', () => (frameRead = 'a piece'));
         inside.parent.document.dispatchEvent(
           new inside.CustomEvent('morvek:read-piece', { detail: token }),
         );
         const parts = [];
         for (let i = 0; i < pieces; i += 1) parts.push(await window.__MORVEK__.readPiece(token));
         frame.remove();
         return { frameRead, text: parts.join('') };
       })().then(done, (failure) => done({ frameRead, failure: String(failure) }));`,
      reply.stream,
      reply.pieces,
    );
    assert.equal(read.frameRead, 'nothing');
    assert.equal(read.failure, undefined);
    assert.equal(JSON.parse(read.text).cell_changes.length, CELLS);

    const unread = await largeAnswer(session);
    await session.execute('location.reload();');
    await waitForPage(session);
    assert.equal(
      (await readStream(session, { ...unread, pieces: 1 })).failure,
      'Error: No such answer.',
    );
  });

  test('only one waits to be read; the next is refused with a text until it is read', async () => {
    const { session } = app;
    const first = await largeAnswer(session);
    assert.deepEqual(
      await session.invoke('get_diff', { snapshotAId: 'p', snapshotBId: `${CELLS}` }),
      {
        ok: false,
        error: 'Too many large answers are waiting to be read. Try again in a moment.',
      },
    );
    assert.equal((await readStream(session, first)).again, 'Error: No such answer.');
    await readStream(session, await largeAnswer(session));
  });

  test('an answer that comes after its document is gone is not kept', async () => {
    const { session } = app;
    await startCall(session, 'get_diff', { snapshotAId: 'held', snapshotBId: `${CELLS}` });
    await session.execute('location.reload();');
    await waitForPage(session);
    assert.deepEqual(await session.invoke('preview_retention'), { ok: true, value: null });
    // Kept, it would fill the one place and this one would be refused.
    await readStream(session, await largeAnswer(session));
  });

  // What the shell asked the web process for and what the module there did,
  // from the probe's log on standard error, each with the time the shell
  // logged it: the engine also collects on its own now and then, so the
  // object's end alone does not say who collected it.
  const ASKED = "Asking the page's script engine for a full collection";
  const COLLECTED = "The page's script engine collected";
  const QUIET_MS = 5000;
  const AGAIN_AFTER_MS = 20_000;
  const logged = (message) =>
    app
      .output()
      .split('\n')
      .filter((line) => line.includes(`: ${message}`))
      .map((line) => ({
        at: Date.parse(line.slice(0, line.indexOf(' ')).replace(/(\.\d{3})\d*Z$/, '$1Z')),
        line,
      }));
  // The `count`th line of `message` holding `detail` from the `from`th on,
  // once the shell has logged it.
  const waitForLogged = async (message, detail, from, count = 1, limitMs = 120_000) => {
    const deadline = Date.now() + limitMs;
    for (;;) {
      const lines = logged(message)
        .slice(from)
        .filter(({ line }) => line.includes(detail));
      if (lines.length >= count) return lines[count - 1];
      if (Date.now() > deadline) {
        const seen = logged(message)
          .slice(from)
          .map(({ line }) => line);
        throw new Error(`the shell never logged "${message}" with ${detail}: ${seen.join(' | ')}`);
      }
      await sleep(100);
    }
  };

  test('what the page dropped is collected and given back twice once it has left the view that asked and rests', async () => {
    const { session } = app;
    const asked = await readLargeAnswer(session);
    const askedBefore = logged(ASKED).length;
    const collectedBefore = logged(COLLECTED).length;
    const left = await leave(session);
    // Nobody touches the window from here on: the shell's own timer brings
    // both collections at rest.
    const first = await waitForLogged(ASKED, 'give_back=true', askedBefore);
    assert.ok(
      first.at - left >= QUIET_MS,
      `asked ${first.at - left} ms after leaving, within the quiet time of ${QUIET_MS} ms`,
    );
    // The module collected and gave memory back to the system.
    await waitForLogged(COLLECTED, 'given_back=true', collectedBefore);
    await session.waitFor(
      'the end of the object the page dropped',
      'return window.__e2eCollected === true;',
      60_000,
    );
    const second = await waitForLogged(ASKED, 'give_back=true', askedBefore, 2);
    assert.ok(
      second.at - first.at >= AGAIN_AFTER_MS,
      `asked again ${second.at - first.at} ms after the first, sooner than ${AGAIN_AFTER_MS} ms`,
    );
    await waitForLogged(COLLECTED, 'given_back=', collectedBefore, 2);
    await session.execute(`history.pushState({}, '', arguments[0]);`, asked);
  });

  test('no collection lands while the user works in the window after leaving', async () => {
    const { session } = app;
    const asked = await readLargeAnswer(session);
    await session.execute(
      `window.__e2eWheel = 0;
       addEventListener('wheel', () => { window.__e2eWheel += 1; }, { passive: true });`,
    );
    const window = await session.windowRect();
    await execFileAsync('xdotool', [
      'mousemove',
      String(window.x + window.width / 2),
      String(window.y + window.height / 2),
    ]);
    // The mouse wheel over the window, with the X server's own buttons as a
    // person's mouse would: ten notches a second, a second at a time, from
    // before leaving until twice the quiet time after it. The shell may ask
    // for no collection meanwhile.
    const askedBefore = logged(ASKED).length;
    const turn = () =>
      execFileAsync('xdotool', ['click', '--repeat', '10', '--delay', '100', '5']);
    let lastTurn = Date.now();
    await turn();
    await session.waitFor('the wheel in the page', 'return window.__e2eWheel > 0;');
    const wheelBeforeLeaving = await session.execute('return window.__e2eWheel;');
    const left = await leave(session);
    while (Date.now() - left < 2 * QUIET_MS) {
      lastTurn = Date.now();
      await turn();
      assert.deepEqual(
        logged(ASKED).slice(askedBefore).map(({ line }) => line),
        [],
        'the shell asked for a collection under the hand',
      );
    }
    assert.ok(
      (await session.execute('return window.__e2eWheel;')) > wheelBeforeLeaving,
      'the wheel did not reach the page after leaving',
    );
    // Once the hand rests, the collection comes, a quiet time after the
    // last notch at the earliest.
    const first = await waitForLogged(ASKED, 'give_back=true', askedBefore);
    assert.ok(
      first.at - lastTurn >= QUIET_MS,
      `asked ${first.at - lastTurn} ms after the wheel's last turn began, within the quiet time`,
    );
    await session.execute(`history.pushState({}, '', arguments[0]);`, asked);
  });

  test('the Diff view shows a comparison that came as a stream', async () => {
    const { session } = app;
    await session.execute(
      `history.pushState({}, '', '/diff?a=p&b=' + arguments[0]);
       dispatchEvent(new PopStateEvent('popstate', { state: history.state }));`,
      `${CELLS}`,
    );
    await waitForElement(session, 'the cell table', `//table[@class='cell-changes']`, 30_000);
    assert.deepEqual(await textsOf(session, `${labelled('Comparison summary')}/span`), [
      '20,000 cell changes',
      'Saved files differ',
    ]);
    assert.deepEqual((await shownRows(session))[0], [
      'A1',
      'Modified',
      'old 0 },{"x":',
      'new 0 日本',
    ]);
    await clickButton(session, 'Last');
    await session.waitFor(
      'the last page',
      `return document.querySelector('table.cell-changes tbody tr:last-child .cell-ref')
         ?.textContent === 'A20000';`,
    );
    assert.deepEqual((await shownRows(session)).at(-1), [
      'A20000',
      'Modified',
      'old 19999 },{"x":',
      'new 19999 日本',
    ]);
    assert.equal(
      await session.execute(`return document.querySelector('.diff-footer').textContent;`),
      '0 added • 0 removed • 20000 modified',
    );
  });

  test('no other script of the page hears a piece, and none it sends changes one', async () => {
    const { session } = app;
    await reloadAt(session, '/');
    await session.execute(FORGER);
    const reply = await largeAnswer(session);
    // Forged pieces, refusals, requests for the answer's own token and
    // offers to read for the page go out before the page asks and while
    // each of its requests waits, so that any of them taken for a reply
    // would take the place of a true piece.
    const read = await session.executeAsync(
      `const [token, pieces, done] = arguments;
       (async () => {
         window.__e2eForge(token);
         const parts = [];
         for (let i = 0; i < pieces; i += 1) {
           const piece = window.__MORVEK__.readPiece(token);
           window.__e2eForge(token);
           parts.push(await piece);
         }
         return { text: parts.join(''), heard: window.__e2eHeard };
       })().then(done, (failure) => done({ failure: String(failure) }));`,
      reply.stream,
      reply.pieces,
    );
    assert.equal(read.failure, undefined);
    assert.deepEqual(read.heard, []);
    const report = JSON.parse(read.text);
    assert.equal(report.cell_changes.length, CELLS);
    assert.deepEqual(report.cell_changes.at(-1).new_value, `new ${CELLS - 1} 日本`);
  });

  test('the Diff view shows the streamed comparison whatever the page\'s other scripts send', async () => {
    const { session } = app;
    await reloadAt(session, '/');
    await session.execute(FORGER);
    await showsTheStreamedComparison(session, CELLS + 1, `window.__e2eForge('');`);
    assert.deepEqual(await session.execute('return window.__e2eHeard;'), []);
  });

  test('a script that replaces the DOM\'s functions hears no piece, gets no line and forges nothing', async () => {
    const { session } = app;
    await reloadAt(session, '/');
    await session.execute(REPLACER);
    // Read as the page reads, without the array methods it replaced.
    const reply = await largeAnswer(session);
    const read = await session.executeAsync(
      `const [token, pieces, done] = arguments;
       (async () => {
         const parts = [];
         for (let i = 0; i < pieces; i += 1) parts[i] = await window.__MORVEK__.readPiece(token);
         return { text: parts.join('') };
       })().then(done, (failure) => done({ failure: String(failure) }));`,
      reply.stream,
      reply.pieces,
    );
    assert.equal(read.failure, undefined);
    const report = JSON.parse(read.text);
    assert.equal(report.cell_changes.length, CELLS);
    assert.equal(report.cell_changes.at(-1).new_value, `new ${CELLS - 1} 日本`);

    await showsTheStreamedComparison(session, CELLS + 2);
    assert.deepEqual(await session.execute('return window.__e2eReplacedHeard;'), []);
  });
});
