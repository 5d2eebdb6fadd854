// The one module that talks to the desktop shell. Every other module calls the
// operations below and never looks at `window.__MORVEK__` itself.
//
// The shell injects `window.__MORVEK__` before any page script runs. Arguments
// and results cross as JSON *strings*, because the native message handler does
// not keep the key order of objects: JSON key order is part of the contract.
// A large result comes instead as pieces of its text that the page asks for
// a few ahead of its reading (see streamedText).
import { readJsonStream } from './jsonStream';

/** What the native side answers for every call, as JSON text. */
export type BridgeReply = { ok: true; value: unknown } | { ok: false; error: string };

/** The object that the desktop shell injects at document start. */
export interface MorvekNativeBridge {
  /** Runs a command; resolves to the JSON text of a {@link BridgeReply}. */
  invoke(cmd: string, argsJson: string): Promise<string>;
  /** The next piece of the text of a large answer, named by its one-time token. */
  readPiece?(token: string): Promise<string>;
  /**
   * Installed by this module on first subscription; the native side calls it
   * with an event name and the JSON text of its payload.
   */
  dispatchEvent?: (name: string, payloadJson: string) => void;
}

declare global {
  interface Window {
    __MORVEK__?: MorvekNativeBridge;
  }
}

export const BACKEND_UNAVAILABLE =
  'Unable to load data. The desktop backend may be starting up — please try again in a moment.';

/**
 * A failure reported by the native side. Its message is the native text,
 * meant for the user, and is shown unchanged.
 */
export class NativeError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'NativeError';
  }
}

/**
 * The failure as text inside a larger message ("Failed to ...: " + this):
 * the native side's text unchanged; anything the page raised itself (a time
 * limit, a missing backend) as "Error: " followed by its message.
 */
export function failureText(failure: unknown): string {
  if (failure instanceof NativeError) return failure.message;
  if (typeof failure === 'string') return failure;
  if (failure instanceof Error) return `Error: ${failure.message}`;
  return `Error: ${String(failure)}`;
}

/** The failure's message alone, for screens that show it without a prefix. */
export function failureMessage(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  return String(failure);
}

function nativeBridge(): MorvekNativeBridge | null {
  const bridge = typeof window === 'undefined' ? undefined : window.__MORVEK__;
  if (bridge === null || typeof bridge !== 'object' || typeof bridge.invoke !== 'function') {
    return null;
  }
  return bridge;
}

/** True when the page runs inside the desktop shell. */
export function hasBridge(): boolean {
  return nativeBridge() !== null;
}

/** A reply as it arrives: the value itself, or the stream that carries it. */
type ArrivedReply = BridgeReply | { ok: true; stream: string; pieces: number };

/** Stream tokens are 128 bits in lower-case hexadecimal. */
const STREAM_TOKEN = /^[0-9a-f]{32}$/;

function unreadableReply(cmd: string): Error {
  return new Error(`The desktop backend sent an unreadable reply to ${cmd}.`);
}

function parseReply(cmd: string, text: unknown): ArrivedReply {
  if (typeof text === 'string') {
    try {
      const reply: unknown = JSON.parse(text);
      if (reply !== null && typeof reply === 'object' && 'ok' in reply) {
        if (reply.ok === true && 'stream' in reply) {
          const { stream } = reply;
          const pieces = 'pieces' in reply ? reply.pieces : null;
          if (
            typeof stream === 'string' &&
            STREAM_TOKEN.test(stream) &&
            typeof pieces === 'number' &&
            Number.isSafeInteger(pieces) &&
            pieces > 0
          ) {
            return { ok: true, stream, pieces };
          }
        } else if (reply.ok === true) {
          return { ok: true, value: 'value' in reply ? reply.value : null };
        }
        if (reply.ok === false && 'error' in reply && typeof reply.error === 'string') {
          return { ok: false, error: reply.error };
        }
      }
    } catch {
      // Reported below like any other reply of the wrong shape.
    }
  }
  throw unreadableReply(cmd);
}

/**
 * The native side hands a large answer over as its JSON text, cut into
 * pieces on character boundaries, which the page asks for by the reply's
 * token, one message per piece, and reads as they arrive. Carrying a piece
 * takes about as long as reading one, in other threads and processes than
 * the page's: so three pieces are asked for ahead of the one being read, and
 * never more, and the page holds no more than four pieces of text at a time
 * (with two ahead, the first page of a comparison of a million cells came
 * some 5 % later).
 */
const PIECES_AHEAD = 3;

function streamedText(token: string, pieces: number): ReadableStream<string> {
  const bridge = nativeBridge();
  const ask = (): Promise<string> =>
    typeof bridge?.readPiece === 'function'
      ? bridge.readPiece(token)
      : Promise.reject(new Error('The shell cannot carry large answers.'));
  let asked = 0;
  let read = 0;
  const ahead: Promise<string>[] = [];
  const askAhead = () => {
    while (asked < pieces && ahead.length < PIECES_AHEAD) {
      const piece = ask();
      // Awaited by a later pull; until then a failure is no one's to report.
      piece.catch(() => {});
      ahead.push(piece);
      asked += 1;
    }
  };
  return new ReadableStream<string>({
    async pull(controller) {
      if (read === pieces) {
        controller.close();
        return;
      }
      askAhead();
      const piece = await (ahead.shift() as Promise<string>);
      read += 1;
      askAhead();
      if (typeof piece !== 'string') throw new Error('A piece is not text.');
      controller.enqueue(piece);
    },
  });
}

async function readStreamedValue(cmd: string, token: string, pieces: number): Promise<unknown> {
  try {
    return await readJsonStream(streamedText(token, pieces));
  } catch {
    throw unreadableReply(cmd);
  }
}

/**
 * Marks the moment a command's reply text arrived, before it is read, so that
 * the window benchmarks can time the page's own work from there. One mark per
 * command name is kept.
 */
function markReply(cmd: string): void {
  if (typeof performance === 'undefined' || typeof performance.mark !== 'function') return;
  const name = `reply ${cmd}`;
  performance.clearMarks(name);
  performance.mark(name);
}

async function call(cmd: string, args: object | undefined): Promise<unknown> {
  const bridge = nativeBridge();
  if (bridge === null) throw new Error(BACKEND_UNAVAILABLE);
  let text: string;
  try {
    text = await bridge.invoke(cmd, JSON.stringify(args ?? {}));
  } catch (failure) {
    // The shell rejects with the native text when the message itself could
    // not be carried; that text is for the user as it stands.
    if (typeof failure === 'string') throw new NativeError(failure);
    throw failure instanceof Error ? failure : new Error(String(failure));
  }
  markReply(cmd);
  const reply = parseReply(cmd, text);
  if (!reply.ok) throw new NativeError(reply.error);
  if ('stream' in reply) return readStreamedValue(cmd, reply.stream, reply.pieces);
  return reply.value;
}

/**
 * Calls a command of the native side with its camelCase argument object and
 * resolves to its JSON result; fails with a {@link NativeError} carrying the
 * command's error text.
 */
export function invokeCommand<T = unknown>(command: string, args?: object): Promise<T> {
  return call(command, args) as Promise<T>;
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  multiple?: boolean;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

/** The chosen path, or null when the user cancelled (a list counts as no choice). */
export async function openFileDialog(options: OpenDialogOptions): Promise<string | null> {
  const chosen = await call('plugin:dialog|open', { options });
  return typeof chosen === 'string' ? chosen : null;
}

/** The chosen path, or null when the user cancelled. */
export async function saveFileDialog(options: SaveDialogOptions): Promise<string | null> {
  const chosen = await call('plugin:dialog|save', { options });
  return typeof chosen === 'string' ? chosen : null;
}

/** The application's version text, as the shell reports it. */
export async function getAppVersion(): Promise<string> {
  const version = await call('plugin:app|version', undefined);
  if (typeof version !== 'string') {
    throw new Error('The desktop backend sent an unreadable reply to plugin:app|version.');
  }
  return version;
}

/** Opens an http or https address in the system's browser. */
export async function openExternalLink(url: string): Promise<void> {
  await call('plugin:shell|open', { path: url });
}

export interface BackendEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type EventHandler<T = unknown> = (event: BackendEvent<T>) => void;
export type Unsubscribe = () => Promise<void>;

interface Listener {
  event: string;
  handler: EventHandler;
}

const listeners = new Map<number, Listener>();
let nextListenerId = 1;

function deliver(name: string, payloadJson: string): void {
  let payload: unknown = null;
  try {
    payload = JSON.parse(payloadJson);
  } catch {
    // An event whose payload cannot be read still tells that it happened.
  }
  for (const [id, listener] of [...listeners]) {
    if (listener.event !== name || !listeners.has(id)) continue;
    try {
      listener.handler({ event: name, id, payload });
    } catch (failure) {
      // One broken handler must not keep the event from the others.
      console.error(failure);
    }
  }
}

/**
 * Subscribes to a named event of the native side; resolves to the operation
 * that ends the subscription once the shell has registered it.
 */
export async function subscribeEvent<T = unknown>(
  event: string,
  handler: EventHandler<T>,
): Promise<Unsubscribe> {
  const bridge = nativeBridge();
  if (bridge === null) throw new Error(BACKEND_UNAVAILABLE);
  if (bridge.dispatchEvent !== deliver) bridge.dispatchEvent = deliver;
  const id = nextListenerId++;
  listeners.set(id, { event, handler: handler as EventHandler });
  try {
    await call('plugin:event|listen', { event, target: { kind: 'Any' }, handler: id });
  } catch (failure) {
    listeners.delete(id);
    throw failure;
  }
  let done = false;
  return async () => {
    if (done) return;
    done = true;
    listeners.delete(id);
    await call('plugin:event|unlisten', { event, eventId: id });
  };
}

/** Fails with `message` (a page-raised failure) unless `work` settles within `ms`. */
export function withTimeLimit<T>(work: Promise<T>, ms: number, message: string): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const timer = window.setTimeout(() => reject(new Error(message)), ms);
    work.then(
      (value) => {
        window.clearTimeout(timer);
        resolve(value);
      },
      (failure: unknown) => {
        window.clearTimeout(timer);
        reject(failure);
      },
    );
  });
}
