// A stand-in for the desktop shell's injected bridge, for tests and for
// running the page in an ordinary browser during development. It speaks the
// same JSON-text protocol as the native side.
import type { MorvekNativeBridge } from '../bridge';
import { APP_VERSION } from '../product';

export type FakeArgs = Record<string, unknown>;
export type FakeHandler = (args: FakeArgs) => unknown;

/** Thrown by a handler to answer with a native error text. */
export class FakeNativeFailure {
  constructor(readonly text: string) {}
}

export function nativeFailure(text: string): never {
  throw new FakeNativeFailure(text);
}

export interface FakeCall {
  cmd: string;
  args: FakeArgs;
}

export interface FakeBridge extends MorvekNativeBridge {
  readonly calls: FakeCall[];
  /** Sets (or replaces) the handler of one command. */
  on(cmd: string, handler: FakeHandler): void;
  /** Delivers an event to the page when the page listens to it. */
  emit(name: string, payload?: unknown): void;
  /** How many page listeners the shell holds for an event. */
  listenerCount(name: string): number;
  callsOf(cmd: string): FakeArgs[];
}

export function createFakeBridge(handlers: Record<string, FakeHandler> = {}): FakeBridge {
  const table = new Map<string, FakeHandler>(Object.entries(handlers));
  const listened = new Map<number, string>();
  const calls: FakeCall[] = [];

  table.set('plugin:event|listen', (args) => {
    const id = Number(args.handler);
    listened.set(id, String(args.event));
    return id;
  });
  table.set('plugin:event|unlisten', (args) => {
    listened.delete(Number(args.eventId));
    return null;
  });
  if (!table.has('plugin:app|version')) table.set('plugin:app|version', () => APP_VERSION);
  for (const [cmd, handler] of Object.entries(handlers)) table.set(cmd, handler);

  const bridge: FakeBridge = {
    calls,
    async invoke(cmd, argsJson) {
      const args = JSON.parse(argsJson) as FakeArgs;
      calls.push({ cmd, args });
      const handler = table.get(cmd);
      if (handler === undefined) {
        return JSON.stringify({ ok: false, error: `Command ${cmd} not found` });
      }
      try {
        const value = await handler(args);
        return JSON.stringify({ ok: true, value: value === undefined ? null : value });
      } catch (failure) {
        if (failure instanceof FakeNativeFailure) {
          return JSON.stringify({ ok: false, error: failure.text });
        }
        throw failure;
      }
    },
    on(cmd, handler) {
      table.set(cmd, handler);
    },
    emit(name, payload = null) {
      if (![...listened.values()].includes(name)) return;
      bridge.dispatchEvent?.(name, JSON.stringify(payload));
    },
    listenerCount(name) {
      return [...listened.values()].filter((event) => event === name).length;
    },
    callsOf(cmd) {
      return calls.filter((c) => c.cmd === cmd).map((c) => c.args);
    },
  };
  return bridge;
}

export function installFakeBridge(handlers: Record<string, FakeHandler> = {}): FakeBridge {
  const bridge = createFakeBridge(handlers);
  window.__MORVEK__ = bridge;
  return bridge;
}

export function removeBridge(): void {
  delete window.__MORVEK__;
}

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(reason: unknown): void;
}

/** A promise settled by the test, for replies that arrive when the test says so. */
export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
