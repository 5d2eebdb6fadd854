// Reads a JSON text that arrives in pieces into the value JSON.parse would
// give for the whole text, a slice at a time, so that the page keeps painting
// and answering while a large answer (a comparison of a million cells is
// some 200 MB of JSON) comes in.
//
// The text is cut only where its structure allows: the root container and,
// when the root is an object, the containers that are its members' values
// are built here piece by piece; everything below them (each element of an
// array, each scalar member) is read by JSON.parse, many elements at once.
// The cuts fall on ASCII characters outside strings. A text that JSON.parse
// would refuse is refused with a SyntaxError.
//
// The pieces are read as the text they arrive as: JSON.parse reads slices of
// them, with no copy of the text in UTF-8 and back (in the web view, turning
// 200 MB of UTF-8 back into text took longer than parsing it).
//
// Finding the cuts character by character costs more than JSON.parse itself,
// so inside an array a cut is first guessed: the last separator of the
// step's characters that stands between two elements shaped like the first
// one ("},{" between objects). JSON.parse then reads everything up to that
// separator; it accepts it only when the guess was a true cut (a separator
// inside a string or inside an element leaves a string or a bracket open),
// and only then is the scan skipped.

const QUOTE = 0x22;
const BACKSLASH = 0x5c;
const COMMA = 0x2c;
const COLON = 0x3a;
const BRACE_OPEN = 0x7b;
const BRACE_CLOSE = 0x7d;
const BRACKET_OPEN = 0x5b;
const BRACKET_CLOSE = 0x5d;

export interface SliceSizes {
  /** How many new characters (of text pushed as bytes: after decoding) one step reads at most. */
  stepBytes: number;
  /** How many characters of whole array elements one JSON.parse reads at most while scanning. */
  batchBytes: number;
}

// Small steps: whatever one step has made and not yet let go of (its text,
// its elements) outlives a collection of the young objects that comes
// meanwhile, and is held until the next full one.
const SLICE_SIZES: SliceSizes = { stepBytes: 1 << 18, batchBytes: 1 << 17 };

interface Frame {
  value: unknown[] | Record<string, unknown>;
  isArray: boolean;
  /** Where the current element or member begins. */
  partStart: number;
  /** Separators seen so far in this container. */
  separators: number;
  /** Array: the run of whole elements not read yet, and how many it holds. */
  batchStart: number;
  batchEnd: number;
  batchCount: number;
  /** Object: where the current member's colon is, or -1. */
  colon: number;
  /** Object: the current member's key once its value is a container built here. */
  childKey: string | null;
  /** Object: where that container ended, or -1. */
  childEnd: number;
}

function unreadable(): SyntaxError {
  return new SyntaxError('The JSON text is not valid.');
}

/** Sets a member the way JSON.parse does, "__proto__" included as an own property. */
function setMember(target: Record<string, unknown>, key: string, value: unknown): void {
  if (key === '__proto__') {
    Object.defineProperty(target, key, {
      value,
      writable: true,
      enumerable: true,
      configurable: true,
    });
  } else {
    target[key] = value;
  }
}

/**
 * Makes a member's string the same string as an equal one met just before:
 * the previous member of the same element, or the member at the same place
 * in an earlier element. JSON.parse makes every string of the text a string
 * of its own, and the rows of a report repeat theirs (the sheet, the kind of
 * change, a format, a formula left as it was): a million rows hold millions
 * of such copies. The value stays what JSON.parse gives; only the strings
 * behind equal texts are fewer.
 */
export class RepeatedStrings {
  /** The last string met at each place of an element. */
  private readonly lastAt: unknown[] = [];
  /** How many members were given a string met before. */
  shared = 0;

  share(elements: unknown[]): void {
    const lastAt = this.lastAt;
    for (const element of elements) {
      if (typeof element !== 'object' || element === null || Array.isArray(element)) continue;
      const members = element as Record<string, unknown>;
      let place = 0;
      let before: unknown = undefined;
      for (const key in members) {
        const value = members[key];
        if (typeof value !== 'string' || key === '__proto__') {
          before = undefined;
        } else if (value === before) {
          members[key] = before;
          this.shared += 1;
        } else if (value === lastAt[place]) {
          before = lastAt[place];
          members[key] = before;
          this.shared += 1;
        } else {
          lastAt[place] = value;
          before = value;
        }
        place += 1;
      }
    }
  }
}

export class JsonSliceReader {
  constructor(private readonly sizes: SliceSizes = SLICE_SIZES) {}

  /** Shares the strings that the elements of arrays repeat. */
  readonly repeated = new RepeatedStrings();

  /** Turns pieces of UTF-8 into text; a character cut between pieces waits for its rest. */
  private readonly decoder = new TextDecoder('utf-8', { ignoreBOM: true });
  /** Whether the decoder may hold the start of a character. */
  private decoding = false;
  /**
   * The text not dropped yet: its first `end` characters are those being
   * read; the rest arrived and is not taken yet. A piece of text is joined
   * to what is left of the last one as it stands: no copy of it in bytes
   * and none back, which for a report of 200 million characters cost more
   * than reading it.
   */
  private text = '';
  private end = 0;
  /** The next character to scan. */
  private at = 0;
  /** Unclosed brackets before `at`, those inside elements read by JSON.parse included. */
  private depth = 0;
  private inString = false;
  private readonly stack: Frame[] = [];
  private rootOpened = false;
  private rootIsObject = false;
  private rootClosedAt = -1;
  private result: unknown = undefined;

  /**
   * Takes the next piece of the text: its characters, or its UTF-8 bytes,
   * which may end inside a character.
   */
  push(piece: Uint8Array | string): void {
    if (typeof piece === 'string') {
      if (this.decoding) this.append(this.decoder.decode());
      this.decoding = false;
      this.append(piece);
    } else {
      this.decoding = true;
      this.append(this.decoder.decode(piece, { stream: true }));
    }
  }

  private append(piece: string): void {
    if (piece.length === 0) return;
    // What is read and no longer needed is dropped first, so that only the
    // rest is joined to the piece.
    const keep = Math.max(0, this.firstNeeded() - 1);
    this.text = (keep > 0 ? this.text.slice(keep) : this.text) + piece;
    this.end -= keep;
    this.shift(keep);
  }

  private get queued(): number {
    return this.text.length - this.end;
  }

  /**
   * Reads one slice of what has arrived: only once a full slice has arrived,
   * or whatever there is when `last` says nothing more will come. Answers
   * whether another step has work to do now.
   */
  step(last: boolean): boolean {
    if (last && this.decoding) {
      this.decoding = false;
      this.append(this.decoder.decode());
    }
    const unscanned = this.end - this.at;
    if (this.queued + unscanned === 0) return false;
    if (!last && this.queued < this.sizes.stepBytes) return false;
    if (this.queued > 0) this.take();
    if (!this.guessCut()) {
      this.scan();
      this.flushBatch();
    }
    if (last) return this.queued > 0 || this.at < this.end;
    return this.queued >= this.sizes.stepBytes;
  }

  /** The value, once the whole text has been pushed and stepped through. */
  finish(): unknown {
    while (this.step(true));
    if (!this.rootOpened) {
      // A text that is a single scalar.
      return JSON.parse(this.text.slice(0, this.end)) as unknown;
    }
    if (this.rootClosedAt < 0 || !this.blank(this.rootClosedAt, this.end)) throw unreadable();
    return this.result;
  }

  private blank(from: number, to: number): boolean {
    const text = this.text;
    for (let i = from; i < to; i += 1) {
      const c = text.charCodeAt(i);
      if (c !== 0x20 && c !== 0x0a && c !== 0x0d && c !== 0x09) return false;
    }
    return true;
  }

  /** Takes the next characters to read. */
  private take(): void {
    // At least as much new text as is still needed, so a long element is
    // scanned a bounded number of times.
    const needed = this.end - Math.max(0, this.firstNeeded() - 1);
    this.end += Math.min(Math.max(this.sizes.stepBytes, needed), this.queued);
  }

  private firstNeeded(): number {
    if (!this.rootOpened) return 0;
    let first = this.at;
    for (const frame of this.stack) {
      if (frame.isArray) {
        first = Math.min(first, frame.batchCount > 0 ? frame.batchStart : frame.partStart);
      } else if (frame.childKey === null) {
        first = Math.min(first, frame.partStart);
      } else if (frame.childEnd >= 0) {
        // The member's key is read; only what follows its value matters.
        first = Math.min(first, frame.childEnd);
      }
    }
    if (this.rootClosedAt >= 0) first = Math.min(first, this.rootClosedAt);
    return first;
  }

  private shift(by: number): void {
    if (by === 0) return;
    this.at -= by;
    if (this.rootClosedAt >= 0) this.rootClosedAt -= by;
    for (const frame of this.stack) {
      frame.partStart -= by;
      frame.batchStart -= by;
      frame.batchEnd -= by;
      if (frame.colon >= 0) frame.colon -= by;
      if (frame.childEnd >= 0) frame.childEnd -= by;
    }
  }

  private scan(): void {
    const text = this.text;
    const end = this.end;
    let i = this.at;
    while (i < end) {
      if (this.inString) {
        let quote = text.indexOf('"', i);
        while (quote !== -1 && quote < end) {
          let backslashes = 0;
          for (let k = quote - 1; text.charCodeAt(k) === BACKSLASH; k -= 1) backslashes += 1;
          if (backslashes % 2 === 0) break;
          quote = text.indexOf('"', quote + 1);
        }
        if (quote === -1 || quote >= end) {
          i = end;
          break;
        }
        this.inString = false;
        i = quote + 1;
        continue;
      }
      const c = text.charCodeAt(i);
      if (c === QUOTE) {
        this.inString = true;
      } else if (c === BRACE_OPEN || c === BRACKET_OPEN) {
        if (this.depth === this.stack.length && this.opensHere()) {
          this.open(c === BRACKET_OPEN, i);
        }
        this.depth += 1;
      } else if (c === BRACE_CLOSE || c === BRACKET_CLOSE) {
        this.depth -= 1;
        if (this.depth < 0) throw unreadable();
        if (this.depth === this.stack.length - 1) this.close(c === BRACKET_CLOSE, i);
      } else if (this.depth === this.stack.length && this.depth > 0) {
        if (c === COMMA) this.separate(i);
        else if (c === COLON) this.keyEnds(i);
      }
      i += 1;
    }
    this.at = i;
  }

  /**
   * Reads the whole elements of the innermost array up to the last separator
   * that looks like a cut, when JSON.parse confirms it; the scan then starts
   * from there. False when there is no such separator or it was no cut.
   */
  private guessCut(): boolean {
    const frame = this.stack.at(-1);
    if (frame === undefined || !frame.isArray) return false;
    // Back to the start of the current element, where the state is known.
    this.flush(frame);
    this.at = frame.partStart;
    this.depth = this.stack.length;
    this.inString = false;
    const text = this.text;
    const end = this.end;
    let first = frame.partStart;
    while (first < end && this.blank(first, first + 1)) first += 1;
    if (first >= end) return false;
    const opening = text.charCodeAt(first);
    const closing =
      opening === BRACE_OPEN ? BRACE_CLOSE : opening === BRACKET_OPEN ? BRACKET_CLOSE : opening;
    const plain = opening !== BRACE_OPEN && opening !== BRACKET_OPEN && opening !== QUOTE;
    let cut = end > 0 ? text.lastIndexOf(',', end - 1) : -1;
    while (cut > first) {
      if (
        plain ||
        (cut + 1 < end &&
          text.charCodeAt(cut - 1) === closing &&
          text.charCodeAt(cut + 1) === opening)
      ) {
        break;
      }
      cut = text.lastIndexOf(',', cut - 1);
    }
    if (cut <= first) return false;
    let elements: unknown[];
    try {
      elements = this.elements(frame.partStart, cut);
    } catch {
      return false;
    }
    if (elements.length === 0) return false;
    const target = frame.value as unknown[];
    for (const element of elements) target.push(element);
    frame.separators += elements.length;
    frame.partStart = cut + 1;
    frame.batchStart = cut + 1;
    frame.batchEnd = cut + 1;
    this.at = cut + 1;
    return true;
  }

  /** Whether a container starting where the innermost built one expects a value is built here too. */
  private opensHere(): boolean {
    if (this.stack.length === 0) {
      if (this.rootOpened) throw unreadable();
      return true;
    }
    return this.stack.length === 1 && this.rootIsObject;
  }

  private open(isArray: boolean, at: number): void {
    const parent = this.stack.at(-1);
    if (parent === undefined) {
      if (!this.blank(0, at)) throw unreadable();
      this.rootOpened = true;
      this.rootIsObject = !isArray;
    } else {
      // Only an object's member values are built here: the key must be read
      // and nothing but white space may stand between colon and container.
      if (parent.colon < 0 || parent.childKey !== null) throw unreadable();
      if (!this.blank(parent.colon + 1, at)) throw unreadable();
      parent.childKey = this.readKey(parent);
    }
    this.stack.push({
      value: isArray ? [] : {},
      isArray,
      partStart: at + 1,
      separators: 0,
      batchStart: at + 1,
      batchEnd: at + 1,
      batchCount: 0,
      colon: -1,
      childKey: null,
      childEnd: -1,
    });
  }

  private close(isArray: boolean, at: number): void {
    const frame = this.stack.at(-1);
    if (frame === undefined || frame.isArray !== isArray) throw unreadable();
    this.endPart(frame, at, true);
    this.flush(frame);
    this.stack.pop();
    const parent = this.stack.at(-1);
    if (parent === undefined) {
      this.result = frame.value;
      this.rootClosedAt = at + 1;
      return;
    }
    setMember(parent.value as Record<string, unknown>, parent.childKey as string, frame.value);
    parent.childEnd = at + 1;
  }

  private separate(at: number): void {
    const frame = this.innermost();
    this.endPart(frame, at, false);
    frame.separators += 1;
    frame.partStart = at + 1;
    if (frame.isArray && frame.batchEnd - frame.batchStart >= this.sizes.batchBytes)
      this.flush(frame);
  }

  private keyEnds(at: number): void {
    const frame = this.innermost();
    if (frame.isArray || frame.colon >= 0) throw unreadable();
    frame.colon = at;
  }

  private innermost(): Frame {
    const frame = this.stack.at(-1);
    if (frame === undefined) throw unreadable();
    return frame;
  }

  /** The current element or member ends at `at` (a separator or the closing bracket). */
  private endPart(frame: Frame, at: number, closing: boolean): void {
    const empty = this.blank(frame.partStart, at);
    if (frame.isArray) {
      if (empty) {
        // Only "[]" may hold nothing, and only before its closing bracket.
        if (closing && frame.separators === 0) return;
        throw unreadable();
      }
      if (frame.batchCount === 0) frame.batchStart = frame.partStart;
      frame.batchEnd = at;
      frame.batchCount += 1;
      return;
    }
    const target = frame.value as Record<string, unknown>;
    if (frame.childKey !== null) {
      if (frame.childEnd < 0 || !this.blank(frame.childEnd, at)) throw unreadable();
    } else if (frame.colon >= 0) {
      const key = this.readKey(frame);
      setMember(target, key, JSON.parse(this.text.slice(frame.colon + 1, at)) as unknown);
    } else if (!(empty && closing && frame.separators === 0)) {
      throw unreadable();
    }
    frame.colon = -1;
    frame.childKey = null;
    frame.childEnd = -1;
  }

  private readKey(frame: Frame): string {
    const key: unknown = JSON.parse(this.text.slice(frame.partStart, frame.colon));
    if (typeof key !== 'string') throw unreadable();
    return key;
  }

  /** The elements between `start` and `end`, read by one JSON.parse as an array. */
  private elements(start: number, end: number): unknown[] {
    const elements = JSON.parse(`[${this.text.slice(start, end)}]`) as unknown[];
    this.repeated.share(elements);
    return elements;
  }

  /** Reads the whole elements waiting in every array being built. */
  private flushBatch(): void {
    for (const frame of this.stack) this.flush(frame);
  }

  private flush(frame: Frame): void {
    if (!frame.isArray || frame.batchCount === 0) return;
    const elements = this.elements(frame.batchStart, frame.batchEnd);
    if (elements.length !== frame.batchCount) throw unreadable();
    const target = frame.value as unknown[];
    for (const element of elements) target.push(element);
    frame.batchCount = 0;
    frame.batchStart = frame.partStart;
    frame.batchEnd = frame.partStart;
  }
}

/**
 * Time the page's main thread works on a stream before it lets other work
 * run. Each time it does, the window paints a frame and the engine does its
 * own work while it is idle, some 15-30 ms on two busy cores: in slices of
 * 30 ms a million-cell comparison spent more than two seconds on them, and
 * in slices of 100 ms about a second more than in slices of 250 ms. The
 * page's longest stall while it reads (some 300 ms, in other work) stays
 * as it was.
 */
const SLICE_MS = 250;

// A message to itself runs as the next task without the delay that browsers
// add to timers that keep setting new timers.
const nextTask = () =>
  new Promise<void>((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });

/**
 * Reads a stream of JSON text into its value without holding the page's main
 * thread for long. A text that is not valid JSON fails with a SyntaxError and
 * the rest of the stream is not read.
 */
export async function readJsonStream(
  stream: ReadableStream<Uint8Array | string>,
): Promise<unknown> {
  const reader = stream.getReader();
  const json = new JsonSliceReader();
  let sliceStart = performance.now();
  const pause = async () => {
    if (performance.now() - sliceStart < SLICE_MS) return;
    await nextTask();
    sliceStart = performance.now();
  };
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (value !== undefined) json.push(value);
      while (json.step(done)) await pause();
      if (done) break;
      await pause();
    }
    return json.finish();
  } catch (failure) {
    void reader.cancel().catch(() => {});
    throw failure;
  }
}
