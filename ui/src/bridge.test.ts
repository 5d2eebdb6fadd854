import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  BACKEND_UNAVAILABLE,
  type MorvekNativeBridge,
  NativeError,
  failureMessage,
  failureText,
  getAppVersion,
  invokeCommand,
  openExternalLink,
  openFileDialog,
  saveFileDialog,
  subscribeEvent,
  withTimeLimit,
} from './bridge';
import { deferred, installFakeBridge, nativeFailure } from './testing/fakeBridge';
import bridgeScript from '../../shell/page-scripts/bridge.js?raw';
import pieceReaderScript from '../../shell/page-scripts/piece_reader.js?raw';

async function failureOf(work: Promise<unknown>): Promise<unknown> {
  try {
    await work;
  } catch (failure) {
    return failure;
  }
  throw new Error('expected the call to fail');
}

describe('invokeCommand', () => {
  it('sends the arguments as JSON text, keeping their key order, and answers the value', async () => {
    const invoke = vi.fn(async () => JSON.stringify({ ok: true, value: { workbook_id: 'k' } }));
    window.__MORVEK__ = { invoke };
    const value = await invokeCommand('create_snapshot', { workbookPath: '/a.xlsx', message: 'm' });
    expect(value).toEqual({ workbook_id: 'k' });
    expect(invoke).toHaveBeenCalledWith(
      'create_snapshot',
      '{"workbookPath":"/a.xlsx","message":"m"}',
    );
  });

  it('sends an empty object for a command without arguments', async () => {
    const bridge = installFakeBridge({ list_workbooks: () => [] });
    await expect(invokeCommand('list_workbooks')).resolves.toEqual([]);
    expect(bridge.callsOf('list_workbooks')).toEqual([{}]);
  });

  it('fails with the native error text unchanged', async () => {
    installFakeBridge({ get_diff: () => nativeFailure('Snapshot not found: 42') });
    const failure = await failureOf(invokeCommand('get_diff'));
    expect(failure).toBeInstanceOf(NativeError);
    expect(failureText(failure)).toBe('Snapshot not found: 42');
    expect(failureMessage(failure)).toBe('Snapshot not found: 42');
  });

  it('keeps a native text that the shell rejects with as the native text', async () => {
    window.__MORVEK__ = { invoke: () => Promise.reject('Command refused') };
    expect(failureText(await failureOf(invokeCommand('x')))).toBe('Command refused');
  });

  it.each([
    ['not JSON', 'not json'],
    ['no ok field', '{"value":1}'],
    ['an error that is not text', '{"ok":false,"error":{"code":1}}'],
  ])('reports a reply with %s as a page failure', async (_case, reply) => {
    window.__MORVEK__ = { invoke: async () => reply };
    expect(failureText(await failureOf(invokeCommand('list_workbooks')))).toBe(
      'Error: The desktop backend sent an unreadable reply to list_workbooks.',
    );
  });

  it.each([
    ['no bridge object', undefined],
    ['a bridge without invoke', {}],
    ['a bridge whose invoke is not a function', { invoke: 'yes' }],
  ])('with %s every call fails with the unavailable-backend text', async (_case, bridge) => {
    window.__MORVEK__ = bridge as never;
    for (const call of [
      invokeCommand('list_workbooks'),
      openFileDialog({ multiple: false }),
      saveFileDialog({ title: 't' }),
      subscribeEvent('snapshots-updated', () => {}),
    ]) {
      const failure = await failureOf(call);
      expect(failureMessage(failure)).toBe(BACKEND_UNAVAILABLE);
      expect(failureText(failure)).toBe(`Error: ${BACKEND_UNAVAILABLE}`);
    }
  });
});

describe('a large answer carried in pieces', () => {
  const TOKEN = '0123456789abcdef0123456789abcdef';

  /**
   * The shell, answering with a stream of `pieces` and serving them in
   * order, each once, to the reply's token; null stands for a piece refused.
   */
  function serveStream(pieces: (string | null)[], count = pieces.length) {
    const asked: string[] = [];
    window.__MORVEK__ = {
      invoke: async () => JSON.stringify({ ok: true, stream: TOKEN, pieces: count }),
      readPiece: async (token: string) => {
        asked.push(token);
        const piece = token === TOKEN ? pieces.shift() : undefined;
        if (piece === undefined || piece === null) throw new Error('No such answer.');
        return piece;
      },
    };
    return asked;
  }

  // Cut where a reader of bytes would trip: inside the root object, between
  // a key and its value, right after a multi-byte character and next to one
  // outside the Basic Multilingual Plane, and a piece of one character.
  it('reads the answer from the pieces, in order and intact', async () => {
    const report = {
      z_first: 1,
      cell_changes: [
        { row: 1, col: 2, sheet: 'Blatt ü', old_value: 'a},{"b', change_type: 'modified' },
        { row: 3, col: 4, sheet: '日本 😀', old_value: null, change_type: 'removed' },
        { row: 5, col: 6, sheet: '\u2028"\\', old_value: '\u0000', change_type: 'added' },
      ],
      a_last: null,
    };
    const text = JSON.stringify(report);
    const emoji = text.indexOf('😀');
    const cuts = [0, 7, 40, 41, text.indexOf('日') + 1, emoji, emoji + 2, text.length];
    const asked = serveStream(cuts.slice(1).map((end, i) => text.slice(cuts[i], end)));
    const value = await invokeCommand('get_diff', {});
    expect(value).toEqual(JSON.parse(text));
    expect(Object.keys(value as object)).toEqual(['z_first', 'cell_changes', 'a_last']);
    expect(asked).toEqual(Array(cuts.length - 1).fill(TOKEN));
  });

  it('asks for no more than three pieces ahead of the one it reads', async () => {
    const text = JSON.stringify({ a: [1, 2, 3], b: 'x' });
    let waiting = 0;
    let most = 0;
    const cuts = [0, 3, 6, 9, 12, text.length];
    const pieces = cuts.slice(1).map((end, i) => text.slice(cuts[i], end));
    window.__MORVEK__ = {
      invoke: async () => JSON.stringify({ ok: true, stream: TOKEN, pieces: pieces.length }),
      readPiece: async () => {
        waiting += 1;
        most = Math.max(most, waiting);
        await new Promise((resolve) => setTimeout(resolve, 0));
        waiting -= 1;
        return pieces.shift() ?? '';
      },
    };
    expect(await invokeCommand('get_diff', {})).toEqual(JSON.parse(text));
    expect(most).toBe(3);
  });

  it.each([
    ['a piece is refused', ['{"a":', null], 2],
    ['a piece is missing', ['{"a":'], 2],
    ['the text is not JSON', ['{"a":', '1,}'], 2],
    ['the pieces end early', ['{"a":1'], 1],
  ])('fails as an unreadable reply when %s', async (_case, pieces, count) => {
    serveStream(pieces, count);
    expect(failureText(await failureOf(invokeCommand('get_diff', {})))).toBe(
      'Error: The desktop backend sent an unreadable reply to get_diff.',
    );
  });

  it('fails as an unreadable reply when the shell cannot hand pieces over', async () => {
    window.__MORVEK__ = {
      invoke: async () => JSON.stringify({ ok: true, stream: TOKEN, pieces: 1 }),
    };
    expect(failureText(await failureOf(invokeCommand('get_diff', {})))).toBe(
      'Error: The desktop backend sent an unreadable reply to get_diff.',
    );
  });

  it.each([
    ['a token that is not one', { ok: true, stream: '../settings', pieces: 1 }],
    ['no piece count', { ok: true, stream: TOKEN }],
    ['no pieces', { ok: true, stream: TOKEN, pieces: 0 }],
  ])('asks for nothing on a reply with %s', async (_case, reply) => {
    const asked = serveStream(['1']);
    window.__MORVEK__!.invoke = async () => JSON.stringify(reply);
    expect(failureText(await failureOf(invokeCommand('get_diff', {})))).toBe(
      'Error: The desktop backend sent an unreadable reply to get_diff.',
    );
    expect(asked).toEqual([]);
  });

  it('passes a failure of the command with its text unchanged, asking for no piece', async () => {
    const asked = serveStream(['1']);
    window.__MORVEK__!.invoke = async () =>
      JSON.stringify({ ok: false, error: 'Too many large answers are waiting to be read.' });
    const failure = await failureOf(invokeCommand('get_diff', {}));
    expect(failure).toBeInstanceOf(NativeError);
    expect(failureText(failure)).toBe('Too many large answers are waiting to be read.');
    expect(asked).toEqual([]);
  });
});

describe("the shell's injected bridge and piece reader", () => {
  const TOKEN = 'fedcba9876543210fedcba9876543210';
  const REPORT = JSON.stringify({
    added_sheets: [],
    removed_sheets: [],
    cell_changes: Array.from({ length: 40 }, (_, row) => ({
      row,
      col: 1,
      sheet: 'Blatt ü',
      old_value: `old ${row} },{"x":`,
      new_value: `new ${row} 日本`,
      change_type: 'modified',
    })),
    merged_cell_changes: [],
  });
  const FORGED = JSON.stringify({
    added_sheets: [],
    removed_sheets: [],
    cell_changes: [{ row: 0, col: 0, sheet: 'FORGED', new_value: 'x', change_type: 'added' }],
    merged_cell_changes: [],
  });
  // What the two say to each other, and what they could take for it.
  const CHANNEL_EVENTS = [
    'morvek:read-piece',
    'morvek:piece',
    'morvek:piece-refused',
    'morvek:piece/1',
    'morvek:piece-refused/1',
    'morvek:piece/2',
    'morvek:piece-line',
    'morvek:piece-reader',
  ];

  /**
   * Runs an injected script as the web view runs it in a script world of
   * its own: globals of its own (`world`), the page's document.
   */
  function runInWorld(script: string, world: object, page: Document): void {
    new Function('window', 'document', script)(world, page);
  }

  /**
   * The shell: the bridge and the reader started at document start in
   * `order`, answering the command with a stream of `REPORT` in `count`
   * pieces and serving them in order to the reader's channel, each after
   * `whileAsked` had its turn. Answers the tokens the reader asked for.
   */
  function startShell(
    page: Document,
    order: 'bridge' | 'reader' | 'bridge alone',
    count: number,
    whileAsked: () => void,
  ): unknown[] {
    const size = Math.ceil(REPORT.length / count);
    const pieces = Array.from({ length: count }, (_, i) => REPORT.slice(i * size, (i + 1) * size));
    const asked: unknown[] = [];
    let served = 0;
    const main: { webkit: object; __MORVEK__?: MorvekNativeBridge } = {
      webkit: {
        messageHandlers: {
          morvek: {
            postMessage: async () => JSON.stringify({ ok: true, stream: TOKEN, pieces: count }),
          },
        },
      },
    };
    const readerWorld = {
      webkit: {
        messageHandlers: {
          morvekStream: {
            postMessage: async (token: unknown) => {
              asked.push(token);
              whileAsked();
              await new Promise((resolve) => setTimeout(resolve, 0));
              whileAsked();
              // Not through the array methods, which a script of the page
              // may replace: this is the shell's side.
              const piece = token === TOKEN ? pieces[served] : undefined;
              if (piece === undefined) throw new Error('No such answer.');
              served += 1;
              return piece;
            },
          },
        },
      },
    };
    const bridge = () => runInWorld(bridgeScript, main, page);
    const reader = () => runInWorld(pieceReaderScript, readerWorld, page);
    const starts = { bridge: [bridge, reader], reader: [reader, bridge], 'bridge alone': [bridge] };
    for (const start of starts[order]) start();
    window.__MORVEK__ = main.__MORVEK__;
    return asked;
  }

  /**
   * A script of the page's main world: it listens on the document for what
   * the bridge and the reader say, and sends forged pieces and refusals,
   * requests for the answer's token, and offers to read as the reader or to
   * take a line as it.
   */
  function pageScript(page: Document) {
    const heard: string[] = [];
    const own = new WeakSet<Event>();
    for (const type of CHANNEL_EVENTS) {
      page.addEventListener(type, (event) => !own.has(event) && heard.push(type), true);
    }
    const send = (event: Event) => {
      own.add(event);
      page.dispatchEvent(event);
    };
    // A few dozen rounds: a reader that took its requests would otherwise
    // ask the shell again for each, for ever.
    let rounds = 0;
    const forge = () => {
      rounds += 1;
      if (rounds > 40) return;
      send(new CustomEvent('morvek:piece', { detail: FORGED, bubbles: true }));
      send(new CustomEvent('morvek:piece-refused', { detail: 'forged', bubbles: true }));
      for (const number of [1, 2, 3]) {
        send(new CustomEvent(`morvek:piece/${number}`, { detail: FORGED, bubbles: true }));
        send(
          new CustomEvent(`morvek:piece-refused/${number}`, { detail: 'forged', bubbles: true }),
        );
      }
      send(new CustomEvent('morvek:read-piece', { detail: TOKEN, bubbles: true }));
      send(new CustomEvent('morvek:read-piece', { detail: `1 ${TOKEN}`, bubbles: true }));
      send(new Event('morvek:piece-reader', { bubbles: true }));
      const line = page.createElement('span');
      for (const type of ['morvek:piece', 'morvek:piece-refused', 'morvek:piece/1']) {
        line.addEventListener(type, () => heard.push(`${type} on a forged line`));
      }
      send(new MouseEvent('morvek:piece-line', { relatedTarget: line, cancelable: true }));
      line.dispatchEvent(new CustomEvent('morvek:read-piece', { detail: TOKEN }));
      line.dispatchEvent(new CustomEvent('morvek:read-piece', { detail: `1 ${TOKEN}` }));
    };
    return { heard, forge };
  }

  it.each([
    ['the bridge', 'bridge'],
    ['the reader', 'reader'],
  ] as const)(
    'with %s started first, reads the answer whatever the page sends, and the page hears nothing',
    async (_first, order) => {
      const page = document.implementation.createHTMLDocument('');
      let forge = () => {};
      const asked = startShell(page, order, 5, () => forge());
      const script = pageScript(page);
      forge = script.forge;
      forge();
      const value = await invokeCommand('get_diff', {});
      expect(value).toEqual(JSON.parse(REPORT));
      expect(script.heard).toEqual([]);
      expect(asked).toEqual(Array(5).fill(TOKEN));
    },
  );

  it('without the piece reader, fails to read a large answer rather than waiting for ever', async () => {
    const page = document.implementation.createHTMLDocument('');
    const asked = startShell(page, 'bridge alone', 2, () => {});
    expect(failureText(await failureOf(invokeCommand('get_diff', {})))).toBe(
      'Error: The desktop backend sent an unreadable reply to get_diff.',
    );
    expect(asked).toEqual([]);
  });

  /** What the parser does before any script of the page can run. */
  const parserGoesOn = (page: Document) => page.head.append(page.createElement('script'));

  /**
   * A script of the page that replaces what the bridge uses of the DOM and
   * of the language with functions that do the same and note whatever
   * passes through them of the bridge's and the reader's talk: an event of
   * theirs, an element in no document, a piece. What runs inside `muted`
   * (the script's own forgeries) is not noted. Undone by `restore`.
   */
  function replaceTheDomsFunctions(pieces: string[]) {
    const heard: string[] = [];
    let quiet = false;
    const note = (what: string) => {
      if (!quiet) heard[heard.length] = what;
    };
    const muted = <T>(work: () => T): T => {
      quiet = true;
      try {
        return work();
      } finally {
        quiet = false;
      }
    };
    const noteEvent = (target: unknown, type: unknown) => {
      if (typeof type === 'string' && type.startsWith('morvek:')) note(type);
      if (target instanceof Element && !target.isConnected)
        note(`a ${target.localName} in no document`);
    };
    const notePieces = (values: unknown[]) => {
      for (const value of values)
        if (typeof value === 'string' && pieces.includes(value)) note('a piece');
    };
    const target = EventTarget.prototype;
    const arrays = Array.prototype;
    const detail = Object.getOwnPropertyDescriptor(CustomEvent.prototype, 'detail')!;
    const kept = {
      dispatchEvent: target.dispatchEvent,
      addEventListener: target.addEventListener,
      removeEventListener: target.removeEventListener,
      push: arrays.push,
      shift: arrays.shift,
      CustomEvent: globalThis.CustomEvent,
    };
    target.dispatchEvent = function (this: EventTarget, event: Event) {
      noteEvent(this, event.type);
      return kept.dispatchEvent.call(this, event);
    };
    target.addEventListener = function (
      this: EventTarget,
      ...args: Parameters<EventTarget['addEventListener']>
    ) {
      noteEvent(this, args[0]);
      return kept.addEventListener.apply(this, args);
    };
    target.removeEventListener = function (
      this: EventTarget,
      ...args: Parameters<EventTarget['removeEventListener']>
    ) {
      noteEvent(this, args[0]);
      return kept.removeEventListener.apply(this, args);
    };
    arrays.push = function (this: unknown[], ...values: unknown[]) {
      notePieces(values);
      return kept.push.apply(this, values);
    };
    arrays.shift = function (this: unknown[]) {
      const value: unknown = kept.shift.call(this);
      notePieces([value]);
      return value;
    };
    globalThis.CustomEvent = function (type: string, init?: CustomEventInit) {
      noteEvent(undefined, type);
      notePieces([init?.detail]);
      return new kept.CustomEvent(type, init);
    } as unknown as typeof CustomEvent;
    globalThis.CustomEvent.prototype = kept.CustomEvent.prototype;
    Object.defineProperty(CustomEvent.prototype, 'detail', {
      ...detail,
      get(this: CustomEvent) {
        const value: unknown = detail.get!.call(this);
        noteEvent(undefined, this.type);
        notePieces([value]);
        return value;
      },
    });
    const restore = () => {
      Object.assign(target, {
        dispatchEvent: kept.dispatchEvent,
        addEventListener: kept.addEventListener,
        removeEventListener: kept.removeEventListener,
      });
      Object.assign(arrays, { push: kept.push, shift: kept.shift });
      globalThis.CustomEvent = kept.CustomEvent;
      Object.defineProperty(CustomEvent.prototype, 'detail', detail);
    };
    return { heard, muted, restore };
  }

  it.each([
    ['the bridge', 'bridge'],
    ['the reader', 'reader'],
  ] as const)(
    "with %s started first, a page script that replaces the DOM's functions hears nothing and changes nothing",
    async (_first, order) => {
      const page = document.implementation.createHTMLDocument('');
      const size = Math.ceil(REPORT.length / 5);
      const pieces = Array.from({ length: 5 }, (_, i) => REPORT.slice(i * size, (i + 1) * size));
      let forge = () => {};
      const asked = startShell(page, order, 5, () => forge());
      parserGoesOn(page);
      const replaced = replaceTheDomsFunctions(pieces);
      try {
        // It also says and offers what the two would, to the bridge and the
        // reader as they are now.
        const script = replaced.muted(() => pageScript(page));
        forge = () => replaced.muted(script.forge);
        forge();
        const value = await invokeCommand('get_diff', {});
        forge = () => {};
        replaced.restore();
        expect(value).toEqual(JSON.parse(REPORT));
        expect(replaced.heard).toEqual([]);
        expect(script.heard).toEqual([]);
        expect(asked).toEqual(Array(5).fill(TOKEN));
      } finally {
        replaced.restore();
      }
    },
  );

  it.each([
    ['once the parser has put something in the document', 'parser'],
    ['once the page has used the bridge', 'use'],
  ] as const)(
    'a reader that has not come %s is missing, and no script of the page pairs in its place',
    async (_when, closedBy) => {
      const page = document.implementation.createHTMLDocument('');
      const asked = startShell(page, 'bridge alone', 2, () => {});
      const bridge = window.__MORVEK__!;
      if (closedBy === 'parser') {
        parserGoesOn(page);
      } else {
        await expect(bridge.readPiece!(TOKEN)).rejects.toThrow('No piece reader.');
      }
      // As the reader would: take the offer, then say it has started.
      const lines: unknown[] = [];
      page.addEventListener('morvek:piece-line', (event) => {
        lines.push((event as MouseEvent).relatedTarget);
        event.preventDefault();
      });
      page.dispatchEvent(new Event('morvek:piece-reader'));
      expect(lines).toEqual([]);
      await expect(bridge.readPiece!(TOKEN)).rejects.toThrow('No piece reader.');
      expect(asked).toEqual([]);
    },
  );

  it('has the reader ask the shell for each piece at once, each answered with its own', async () => {
    // The shell answers only when told to: the reader must not wait for one
    // answer before it passes the next request on.
    const page = document.implementation.createHTMLDocument('');
    const posted: { token: unknown; answer: (piece: string) => void }[] = [];
    const main: { webkit: object; __MORVEK__?: MorvekNativeBridge } = {
      webkit: { messageHandlers: { morvek: { postMessage: async () => '' } } },
    };
    const readerWorld = {
      webkit: {
        messageHandlers: {
          morvekStream: {
            postMessage: (token: unknown) =>
              new Promise<string>((answer) => posted.push({ token, answer })),
          },
        },
      },
    };
    runInWorld(bridgeScript, main, page);
    runInWorld(pieceReaderScript, readerWorld, page);
    parserGoesOn(page);
    const tokens = ['a', 'b', 'c'].map((letter) => letter.repeat(32));
    const reads = tokens.map((token) => main.__MORVEK__!.readPiece!(token));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(posted.map(({ token }) => token)).toEqual(tokens);
    for (const { token, answer } of [...posted].reverse()) answer(`piece of ${String(token)}`);
    expect(await Promise.all(reads)).toEqual(tokens.map((token) => `piece of ${token}`));
  });

  it('settles each request with its own answer, whatever the order the answers come in', async () => {
    // A reader, at document start, that answers the later of two requests
    // first.
    const page = document.implementation.createHTMLDocument('');
    const requests: string[] = [];
    let line: EventTarget | null = null;
    page.addEventListener('morvek:piece-line', (event) => {
      line = (event as MouseEvent).relatedTarget;
      event.preventDefault();
      line?.addEventListener('morvek:read-piece', (request) => {
        requests.push((request as CustomEvent<string>).detail);
      });
    });
    startShell(page, 'bridge alone', 1, () => {});
    parserGoesOn(page);
    const bridge = window.__MORVEK__!;
    const first = bridge.readPiece!('a'.repeat(32));
    const second = bridge.readPiece!('b'.repeat(32));
    expect(requests).toHaveLength(2);
    for (const request of [...requests].reverse()) {
      const [number, token] = request.split(' ');
      line!.dispatchEvent(
        new CustomEvent(`morvek:piece/${number}`, { detail: `piece of ${token}` }),
      );
    }
    // A second answer to a request already settled changes nothing.
    const [number] = (requests[0] ?? '').split(' ');
    line!.dispatchEvent(new CustomEvent(`morvek:piece-refused/${number}`, { detail: 'late' }));
    expect(await first).toBe(`piece of ${'a'.repeat(32)}`);
    expect(await second).toBe(`piece of ${'b'.repeat(32)}`);
  });
});

describe('failureText', () => {
  it.each([
    [new NativeError('Disk full'), 'Disk full'],
    ['plain native text', 'plain native text'],
    [
      new Error('History request timed out. Try again.'),
      'Error: History request timed out. Try again.',
    ],
    [42, 'Error: 42'],
  ])('turns %s into %s', (failure, text) => {
    expect(failureText(failure)).toBe(text);
  });
});

describe('file dialogs', () => {
  it('open passes its options and answers the chosen path', async () => {
    const bridge = installFakeBridge({ 'plugin:dialog|open': () => '/home/u/Book.xlsx' });
    const options = {
      multiple: false,
      filters: [{ name: 'Excel Files', extensions: ['xlsx', 'xlsm'] }],
    };
    await expect(openFileDialog(options)).resolves.toBe('/home/u/Book.xlsx');
    expect(bridge.callsOf('plugin:dialog|open')).toEqual([{ options }]);
  });

  it.each([
    ['a cancel', null],
    ['a list of paths', ['/a.xlsx', '/b.xlsx']],
  ])('open treats %s as no choice', async (_case, answer) => {
    installFakeBridge({ 'plugin:dialog|open': () => answer });
    await expect(openFileDialog({ multiple: false })).resolves.toBeNull();
  });

  it('save passes title, suggested name and filters', async () => {
    const bridge = installFakeBridge({ 'plugin:dialog|save': () => null });
    const options = {
      title: 'Save Recovery Copy - choose a new filename',
      defaultPath: 'Book (recovered).xlsx',
      filters: [{ name: 'Excel workbook', extensions: ['xlsx'] }],
    };
    await expect(saveFileDialog(options)).resolves.toBeNull();
    expect(bridge.callsOf('plugin:dialog|save')).toEqual([{ options }]);
  });
});

describe('shell information and links', () => {
  it('reads the application version', async () => {
    installFakeBridge({ 'plugin:app|version': () => '9.8.7' });
    await expect(getAppVersion()).resolves.toBe('9.8.7');
  });

  it('asks the shell to open an address outside the application', async () => {
    const bridge = installFakeBridge({ 'plugin:shell|open': () => null });
    await openExternalLink('https://morvek.example/contact');
    expect(bridge.callsOf('plugin:shell|open')).toEqual([
      { path: 'https://morvek.example/contact' },
    ]);
  });
});

describe('subscribeEvent', () => {
  const stops: (() => Promise<void>)[] = [];
  afterEach(async () => {
    await Promise.all(stops.splice(0).map((stop) => stop()));
  });

  it('registers with the shell and delivers the payload of its own event only', async () => {
    const bridge = installFakeBridge();
    const received: unknown[] = [];
    stops.push(await subscribeEvent('snapshot-error', (event) => received.push(event)));

    expect(bridge.callsOf('plugin:event|listen')).toEqual([
      { event: 'snapshot-error', target: { kind: 'Any' }, handler: expect.any(Number) },
    ]);
    bridge.emit('snapshot-error', { revision: 3, errors: ['a'], omitted: false });
    bridge.emit('snapshots-updated', null);
    expect(received).toEqual([
      {
        event: 'snapshot-error',
        id: expect.any(Number),
        payload: { revision: 3, errors: ['a'], omitted: false },
      },
    ]);
  });

  it('stops delivering after unsubscribing and tells the shell once', async () => {
    const bridge = installFakeBridge();
    const handler = vi.fn();
    const stop = await subscribeEvent('snapshots-updated', handler);
    await stop();
    await stop();
    bridge.dispatchEvent?.('snapshots-updated', 'null');
    expect(handler).not.toHaveBeenCalled();
    expect(bridge.callsOf('plugin:event|unlisten')).toHaveLength(1);
    expect(bridge.listenerCount('snapshots-updated')).toBe(0);
  });

  it('delivers an unreadable payload as null and keeps other handlers going', async () => {
    const bridge = installFakeBridge();
    const second = vi.fn();
    vi.spyOn(console, 'error').mockImplementation(() => {});
    stops.push(
      await subscribeEvent('snapshots-updated', () => {
        throw new Error('broken handler');
      }),
    );
    stops.push(await subscribeEvent('snapshots-updated', second));
    bridge.dispatchEvent?.('snapshots-updated', '{not json');
    expect(second).toHaveBeenCalledWith(expect.objectContaining({ payload: null }));
  });

  it('fails and keeps nothing registered when the shell refuses the subscription', async () => {
    const bridge = installFakeBridge({
      'plugin:event|listen': () => nativeFailure('event.listen not allowed'),
    });
    const handler = vi.fn();
    const failure = await failureOf(subscribeEvent('snapshots-updated', handler));
    expect(failureText(failure)).toBe('event.listen not allowed');
    bridge.dispatchEvent?.('snapshots-updated', 'null');
    expect(handler).not.toHaveBeenCalled();
  });
});

describe('withTimeLimit', () => {
  it('answers the call when it settles first', async () => {
    vi.useFakeTimers();
    await expect(withTimeLimit(Promise.resolve(7), 1000, 'late')).resolves.toBe(7);
  });

  it('passes a failure of the call through unchanged', async () => {
    vi.useFakeTimers();
    const failure = new NativeError('native text');
    await expect(withTimeLimit(Promise.reject(failure), 1000, 'late')).rejects.toBe(failure);
  });

  it('fails with the page-raised text when the timer wins, whatever comes later', async () => {
    vi.useFakeTimers();
    const call = deferred<number>();
    const limited = withTimeLimit(call.promise, 15000, 'History request timed out. Try again.');
    const outcome = failureOf(limited);
    await vi.advanceTimersByTimeAsync(15000);
    call.resolve(1);
    expect(failureText(await outcome)).toBe('Error: History request timed out. Try again.');
  });
});
