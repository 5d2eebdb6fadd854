import { describe, expect, it, vi } from 'vitest';
import { JsonSliceReader, readJsonStream, RepeatedStrings } from './jsonStream';

const encoder = new TextEncoder();

/** Reads `text` handed over in pieces of `piece` bytes, with tiny slices. */
function readInPieces(text: string, piece: number, stepBytes = 7, batchBytes = 5): unknown {
  const bytes = encoder.encode(text);
  const reader = new JsonSliceReader({ stepBytes, batchBytes });
  for (let at = 0; at < bytes.length; at += piece) {
    reader.push(bytes.subarray(at, at + piece));
    while (reader.step(false));
  }
  return reader.finish();
}

const REPORT = JSON.stringify({
  added_sheets: ['Neu'],
  removed_sheets: [],
  cell_changes: [
    {
      row: 0,
      col: 1,
      sheet: 'Sheet1',
      old_value: 'a},{"b"',
      new_value: null,
      change_type: 'removed',
    },
    { row: 2, col: 3, sheet: 'Ä "q" \\', old_value: '1', new_value: '2', change_type: 'modified' },
    {
      row: 4,
      col: 5,
      sheet: 'Sheet1',
      old_value: null,
      new_value: '[1],[2]',
      change_type: 'added',
    },
  ],
  merged_cell_changes: [
    {
      sheet: 'S',
      range: { start_row: 0, start_col: 0, end_row: 1, end_col: 1 },
      change_type: 'added',
    },
  ],
  sheet_order_change: null,
  original_files_equal: false,
  vba_changes: [{ name: 'M', old_code: null, new_code: 'Sub A()\n  x = "},{"\nEnd Sub' }],
  sheet_visibility_changes: null,
});

const VALID = [
  ['a comparison report', REPORT],
  ['an array of objects at the root', '[{"a":1,"b":[{"c":2},{"d":3}]},{"a":2},{"e":{}}]'],
  ['an array of strings', '["x","y,z","\\"","],["]'],
  ['an array of numbers', ' [ 1 , -2.5e3 ,3, true,null ] '],
  ['empty containers', '{"a":[],"b":{},"c":[[]],"d":""}'],
  ['white space everywhere', '\n{ "a" : [ {"x" : 1} , {"x":2} ] ,\t"b" : { "c" : 1 } }\n'],
  ['a scalar', ' "just text" '],
  ['a number', '42'],
  ['duplicate keys, the last one winning', '{"a":1,"b":2,"a":{"z":[1]}}'],
  ['keys with colons and quotes', '{"a:b":"c:d","\\"k\\"":[":"]}'],
  ['backslashes before a quote', '["a\\\\","b\\\\\\"c",{"d":"\\\\"}]'],
  ['text beyond ASCII', '{"ü":["日本","😀",{"é":"𝄞"}]}'],
] as const;

describe('JsonSliceReader', () => {
  it.each(VALID)('reads %s, in pieces of every size, as JSON.parse does', (_name, text) => {
    const expected: unknown = JSON.parse(text);
    const length = encoder.encode(text).length;
    for (let piece = 1; piece <= length; piece += 1) {
      expect(readInPieces(text, piece)).toEqual(expected);
    }
    expect(readInPieces(text, length, 1 << 20, 1 << 20)).toEqual(expected);
  });

  it.each(VALID)('reads %s handed over as text cut between characters', (_name, text) => {
    const expected: unknown = JSON.parse(text);
    const characters = Array.from(text);
    for (let piece = 1; piece <= characters.length; piece += 1) {
      const reader = new JsonSliceReader({ stepBytes: 7, batchBytes: 5 });
      for (let at = 0; at < characters.length; at += piece) {
        reader.push(characters.slice(at, at + piece).join(''));
        while (reader.step(false));
      }
      expect(reader.finish()).toEqual(expected);
    }
  });

  it('keeps the order of keys and "__proto__" as an own member', () => {
    const text = '{"z":1,"__proto__":{"polluted":true},"a":[{"__proto__":1}]}';
    const value = readInPieces(text, 3) as Record<string, unknown>;
    expect(Object.keys(value)).toEqual(['z', '__proto__', 'a']);
    expect(Object.getPrototypeOf(value)).toBe(Object.prototype);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
    expect(value).toEqual(JSON.parse(text));
  });

  it.each([
    ['a missing closing bracket', '{"a":[1,2]'],
    ['a trailing comma in an array', '{"a":[1,2,]}'],
    ['a trailing comma in an object', '{"a":1,}'],
    ['an empty element', '[1,,2]'],
    ['a leading comma', '[,1]'],
    ['a key that is not text', '{1:2}'],
    ['a member without a value', '{"a":}'],
    ['a member without a colon', '{"a"}'],
    ['two values in a member', '{"a":1 2}'],
    ['text after the root', '{"a":1} x'],
    ['a second root', '[1][2]'],
    ['mismatched brackets', '{"a":[1}'],
    ['a closing bracket too many', '[1]]'],
    ['an unterminated string', '["abc]'],
    ['nothing at all', '  '],
  ])('refuses %s', (_name, text) => {
    for (const piece of [1, 2, 5, text.length]) {
      expect(() => readInPieces(text, piece)).toThrow(SyntaxError);
    }
  });
});

function streamOf<T extends Uint8Array | string>(pieces: T[]): ReadableStream<T> {
  return new ReadableStream({
    start(controller) {
      for (const piece of pieces) controller.enqueue(piece);
      controller.close();
    },
  });
}

describe('readJsonStream', () => {
  it('reads a large report arriving in uneven pieces intact', async () => {
    const changes = Array.from({ length: 20000 }, (_, i) => ({
      row: i,
      col: i % 7,
      sheet: i % 2 ? 'Sheet1' : 'Blatt "2"',
      old_value: `v${i},{"x"}`,
      new_value: i % 3 ? null : `w${i}`,
      change_type: 'modified',
    }));
    const text = JSON.stringify({ added_sheets: [], cell_changes: changes, vba_changes: null });
    const bytes = encoder.encode(text);
    const pieces: Uint8Array[] = [];
    for (let at = 0, size = 1; at < bytes.length; at += size, size = (size * 7) % 300000) {
      pieces.push(bytes.subarray(at, at + size));
    }
    expect(await readJsonStream(streamOf(pieces))).toEqual(JSON.parse(text));
  });

  it('refuses a text that is not JSON and stops reading', async () => {
    let pulled = 0;
    const stream = new ReadableStream<Uint8Array>({
      pull(controller) {
        pulled += 1;
        controller.enqueue(encoder.encode(pulled === 1 ? '[1,]' : ',2'.repeat(1 << 19)));
        if (pulled > 100) controller.close();
      },
    });
    await expect(readJsonStream(stream)).rejects.toThrow(SyntaxError);
    expect(pulled).toBeLessThan(100);
  });
});

describe('a piece that arrives as text', () => {
  // Text is read as it stands: turning it into UTF-8 and back doubled the
  // work of reading a large answer in the web view.
  it('is read without turning it into bytes and back', async () => {
    const encodeInto = vi.spyOn(TextEncoder.prototype, 'encodeInto');
    const encode = vi.spyOn(TextEncoder.prototype, 'encode');
    const decode = vi.spyOn(TextDecoder.prototype, 'decode');
    try {
      const text = REPORT.repeat(1).replace('"Neu"', '"Neu ü 😀"');
      const pieces = [text.slice(0, 40), text.slice(40, 41), text.slice(41)];
      expect(await readJsonStream(streamOf(pieces))).toEqual(JSON.parse(text));
      expect(encodeInto).not.toHaveBeenCalled();
      expect(encode).not.toHaveBeenCalled();
      expect(decode).not.toHaveBeenCalled();
    } finally {
      vi.restoreAllMocks();
    }
  });

  it('may follow a piece of bytes that ended inside a character', () => {
    const reader = new JsonSliceReader({ stepBytes: 7, batchBytes: 5 });
    const bytes = encoder.encode('["ü",');
    reader.push(bytes.subarray(0, 3));
    reader.push('","x"]');
    while (reader.step(false));
    // The cut character cannot be whole: it reads as the replacement one.
    expect(reader.finish()).toEqual(['\uFFFD', 'x']);
  });
});

describe('RepeatedStrings', () => {
  it.each([
    [
      'rows repeating sheet and kind of change',
      '[{"s":"A","t":"m"},{"s":"A","t":"m"},{"s":"B","t":"m"}]',
      3,
    ],
    ['an unchanged formula in one row', '[{"old":"SUM(A1)","new":"SUM(A1)","n":"SUM(A1)"}]', 2],
    ['texts that differ', '[{"a":"x","b":"y"},{"a":"y","b":"x"}]', 0],
    [
      'numbers, nulls and nested containers',
      '[{"a":1,"b":null,"c":{"d":"x"}},{"a":1,"b":null,"c":{"d":"x"}}]',
      0,
    ],
    ['arrays as elements', '[["a","a"],["a","a"]]', 0],
    ['"__proto__" members', '[{"__proto__":"p"},{"__proto__":"p"}]', 0],
  ])(
    'shares the strings of %s, leaving the value as JSON.parse gives it',
    (_case, text, shared) => {
      const elements = JSON.parse(text) as unknown[];
      const repeated = new RepeatedStrings();
      repeated.share(elements);
      expect(repeated.shared).toBe(shared);
      expect(elements).toStrictEqual(JSON.parse(text));
      expect(JSON.stringify(elements)).toBe(JSON.stringify(JSON.parse(text)));
    },
  );

  it('leaves a "__proto__" member an own member, not the prototype', () => {
    const elements = JSON.parse('[{"__proto__":{"x":1}},{"__proto__":{"x":1}}]') as object[];
    new RepeatedStrings().share(elements);
    for (const element of elements) {
      expect(Object.getPrototypeOf(element)).toBe(Object.prototype);
      expect(Object.keys(element)).toEqual(['__proto__']);
    }
  });

  it('is what the reader does to the rows of a report', () => {
    const rows = Array.from({ length: 300 }, (_, i) => ({
      row: i,
      sheet: i < 200 ? 'Data' : 'Notes',
      old_value: `v${i}`,
      old_formula: `SUM(A${i >> 2})`,
      new_formula: `SUM(A${i >> 2})`,
      change_type: 'modified',
    }));
    const text = JSON.stringify({ z: 1, cell_changes: rows, a: ['x', 'x'] });
    const reader = new JsonSliceReader({ stepBytes: 1000, batchBytes: 300 });
    reader.push(encoder.encode(text));
    const value = reader.finish();
    expect(value).toStrictEqual(JSON.parse(text));
    expect(JSON.stringify(value)).toBe(text);
    // Rows 1 to 299: the sheet, but where it changes (row 200); the kind of
    // change; the old formula in three rows of four (75 rows begin a four);
    // and in every row the new formula, the same text as the old one.
    expect(reader.repeated.shared).toBe(298 + 299 + 225 + 300);
  });
});
