// Reads a JSON text that arrives in pieces into the value JSON.parse would
// give for the whole text, a slice at a time, so that the page keeps painting
// and answering while a large answer (a comparison of a million cells is
// some 200 MB of JSON) comes in.
//
// The text is cut only where its structure allows: the root container and,
// when the root is an object, the containers that are its members' values
// are built here piece by piece; everything below them (each element of an
// array, each scalar member) is read by JSON.parse, many elements at once.
// The cuts fall on ASCII bytes outside strings, so every slice is whole
// UTF-8. A text that JSON.parse would refuse is refused with a SyntaxError.
//
// Finding the cuts byte by byte costs more than JSON.parse itself, so inside
// an array a cut is first guessed: the last separator of the step's bytes
// that stands between two elements shaped like the first one ("},{" between
// objects). JSON.parse then reads everything up to that separator; it accepts
// it only when the guess was a true cut (a separator inside a string or
// inside an element leaves a string or a bracket open), and only then is
// the scan skipped.

const QUOTE = 0x22;
const BACKSLASH = 0x5c;
const COMMA = 0x2c;
const COLON = 0x3a;
const BRACE_OPEN = 0x7b;
const BRACE_CLOSE = 0x7d;
const BRACKET_OPEN = 0x5b;
const BRACKET_CLOSE = 0x5d;

export interface SliceSizes {
  /** How many new bytes one step reads at most. */
  stepBytes: number;
  /** How many bytes of whole array elements one JSON.parse reads at most while scanning. */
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

function isWhitespace(bytes: Uint8Array, from: number, to: number): boolean {
  for (let i = from; i < to; i += 1) {
    const c = bytes[i];
    if (c !== 0x20 && c !== 0x0a && c !== 0x0d && c !== 0x09) return false;
  }
  return true;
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

  private readonly decoder = new TextDecoder('utf-8', { ignoreBOM: true });
  private readonly encoder = new TextEncoder();
  /**
   * The text not dropped yet, in one buffer kept from piece to piece: `bytes`
   * are its first bytes, those being read; up to `filled` follow the bytes
   * not taken yet. A piece is copied in as it comes and not held: a buffer
   * per piece or per step would leave the garbage collector megabytes that
   * often outlive a collection of the young objects.
   */
  private buffer = new Uint8Array(0);
  private filled = 0;
  private bytes: Uint8Array<ArrayBufferLike> = new Uint8Array(0);
  /** The next byte to scan. */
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
   * Takes the next piece of the text: its UTF-8 bytes, or its characters,
   * which are encoded straight into the buffer rather than into bytes of
   * their own. A text piece must end between characters.
   */
  push(piece: Uint8Array | string): void {
    if (piece.length === 0) return;
    // A character of one UTF-16 unit takes at most three bytes; one of two
    // takes four.
    const room = typeof piece === 'string' ? piece.length * 3 : piece.length;
    if (this.filled + room > this.buffer.length) {
      // One byte more, the separator before the first element still to read:
      // elements are read with their brackets written over their separators.
      const keep = Math.max(0, this.firstNeeded() - 1);
      const kept = this.filled - keep;
      if (kept + room > this.buffer.length) {
        const grown = new Uint8Array(Math.max(kept + room, this.buffer.length * 2));
        grown.set(this.buffer.subarray(keep, this.filled), 0);
        this.buffer = grown;
      } else {
        this.buffer.copyWithin(0, keep, this.filled);
      }
      this.bytes = this.buffer.subarray(0, this.bytes.length - keep);
      this.filled = kept;
      this.shift(keep);
    }
    if (typeof piece === 'string') {
      const { read, written } = this.encoder.encodeInto(piece, this.buffer.subarray(this.filled));
      // Short of room, encodeInto stops where the room ends and says so only
      // here: the rest of the text would be lost without a word.
      if (read !== piece.length)
        throw new RangeError('A piece of the text did not fit its buffer.');
      this.filled += written;
    } else {
      this.buffer.set(piece, this.filled);
      this.filled += piece.length;
    }
  }

  private get queuedBytes(): number {
    return this.filled - this.bytes.length;
  }

  /**
   * Reads one slice of what has arrived: only once a full slice has arrived,
   * or whatever there is when `last` says nothing more will come. Answers
   * whether another step has work to do now.
   */
  step(last: boolean): boolean {
    const unscanned = this.bytes.length - this.at;
    if (this.queuedBytes + unscanned === 0) return false;
    if (!last && this.queuedBytes < this.sizes.stepBytes) return false;
    if (this.queuedBytes > 0) this.take();
    if (!this.guessCut()) {
      this.scan();
      this.flushBatch();
    }
    if (last) return this.queuedBytes > 0 || this.at < this.bytes.length;
    return this.queuedBytes >= this.sizes.stepBytes;
  }

  /** The value, once the whole text has been pushed and stepped through. */
  finish(): unknown {
    while (this.step(true));
    if (!this.rootOpened) {
      // A text that is a single scalar.
      return JSON.parse(this.decoder.decode(this.bytes)) as unknown;
    }
    if (this.rootClosedAt < 0 || !isWhitespace(this.bytes, this.rootClosedAt, this.bytes.length)) {
      throw unreadable();
    }
    return this.result;
  }

  /** Takes the next bytes to read. */
  private take(): void {
    // At least as much new text as is still needed, so a long element is
    // scanned a bounded number of times.
    const needed = this.bytes.length - Math.max(0, this.firstNeeded() - 1);
    const taking = Math.min(Math.max(this.sizes.stepBytes, needed), this.queuedBytes);
    this.bytes = this.buffer.subarray(0, this.bytes.length + taking);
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
    const bytes = this.bytes;
    const end = bytes.length;
    let i = this.at;
    while (i < end) {
      if (this.inString) {
        let quote = bytes.indexOf(QUOTE, i);
        while (quote !== -1) {
          let backslashes = 0;
          for (let k = quote - 1; bytes[k] === BACKSLASH; k -= 1) backslashes += 1;
          if (backslashes % 2 === 0) break;
          quote = bytes.indexOf(QUOTE, quote + 1);
        }
        if (quote === -1) {
          i = end;
          break;
        }
        this.inString = false;
        i = quote + 1;
        continue;
      }
      const c = bytes[i];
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
    const bytes = this.bytes;
    let first = frame.partStart;
    while (first < bytes.length && isWhitespace(bytes, first, first + 1)) first += 1;
    const opening = bytes[first];
    if (opening === undefined) return false;
    const closing =
      opening === BRACE_OPEN ? BRACE_CLOSE : opening === BRACKET_OPEN ? BRACKET_CLOSE : opening;
    const plain = opening !== BRACE_OPEN && opening !== BRACKET_OPEN && opening !== QUOTE;
    let cut = bytes.lastIndexOf(COMMA);
    while (cut > first) {
      if (plain || (bytes[cut - 1] === closing && bytes[cut + 1] === opening)) break;
      cut = bytes.lastIndexOf(COMMA, cut - 1);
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
      if (!isWhitespace(this.bytes, 0, at)) throw unreadable();
      this.rootOpened = true;
      this.rootIsObject = !isArray;
    } else {
      // Only an object's member values are built here: the key must be read
      // and nothing but white space may stand between colon and container.
      if (parent.colon < 0 || parent.childKey !== null) throw unreadable();
      if (!isWhitespace(this.bytes, parent.colon + 1, at)) throw unreadable();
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
    const empty = isWhitespace(this.bytes, frame.partStart, at);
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
      if (frame.childEnd < 0 || !isWhitespace(this.bytes, frame.childEnd, at)) throw unreadable();
    } else if (frame.colon >= 0) {
      const key = this.readKey(frame);
      const text = this.decoder.decode(this.bytes.subarray(frame.colon + 1, at));
      setMember(target, key, JSON.parse(text) as unknown);
    } else if (!(empty && closing && frame.separators === 0)) {
      throw unreadable();
    }
    frame.colon = -1;
    frame.childKey = null;
    frame.childEnd = -1;
  }

  private readKey(frame: Frame): string {
    const key: unknown = JSON.parse(
      this.decoder.decode(this.bytes.subarray(frame.partStart, frame.colon)),
    );
    if (typeof key !== 'string') throw unreadable();
    return key;
  }

  /**
   * The elements between `start` and `end`, read by one JSON.parse as an
   * array: the separators on either side (a bracket or a comma, always
   * kept) stand in for its brackets while it is read, which saves copying
   * the text once more.
   */
  private elements(start: number, end: number): unknown[] {
    const bytes = this.bytes;
    const before = bytes[start - 1];
    const after = bytes[end];
    if (before === undefined || after === undefined) throw unreadable();
    bytes[start - 1] = BRACKET_OPEN;
    bytes[end] = BRACKET_CLOSE;
    try {
      const elements = JSON.parse(
        this.decoder.decode(bytes.subarray(start - 1, end + 1)),
      ) as unknown[];
      this.repeated.share(elements);
      return elements;
    } finally {
      bytes[start - 1] = before;
      bytes[end] = after;
    }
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

/** Time the page's main thread works on a stream before it lets other work run. */
const SLICE_MS = 30;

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
