// The format language's structure: built-in ids, sections and the tokens of
// one section. Everything outside the subset the page shows yields null, and
// the caller then shows the stored value as it is.

import { readFixedPattern, type FixedPattern } from './numbers';

export const FORMAT_COLORS = [
  'black',
  'blue',
  'cyan',
  'green',
  'magenta',
  'red',
  'white',
  'yellow',
] as const;

export type FormatColor = (typeof FORMAT_COLORS)[number];

const BUILTIN_NUMBER_FORMATS: ReadonlyMap<number, string> = new Map([
  [1, '0'],
  [2, '0.00'],
  [3, '#,##0'],
  [4, '#,##0.00'],
  [5, '"$"#,##0_);\\("$"#,##0\\)'],
  [6, '"$"#,##0_);[Red]\\("$"#,##0\\)'],
  [7, '"$"#,##0.00_);\\("$"#,##0.00\\)'],
  [8, '"$"#,##0.00_);[Red]\\("$"#,##0.00\\)'],
  [9, '0%'],
  [10, '0.00%'],
  [11, '0.00E+00'],
  [14, 'm/d/yyyy'],
  [15, 'd-mmm-yy'],
  [16, 'd-mmm'],
  [17, 'mmm-yy'],
  [18, 'h:mm AM/PM'],
  [19, 'h:mm:ss AM/PM'],
  [20, 'h:mm'],
  [21, 'h:mm:ss'],
  [22, 'm/d/yyyy h:mm'],
  [37, '#,##0 ;(#,##0)'],
  [38, '#,##0 ;[Red](#,##0)'],
  [39, '#,##0.00;(#,##0.00)'],
  [40, '#,##0.00;[Red](#,##0.00)'],
  [45, 'mm:ss'],
  [46, '[h]:mm:ss'],
  [47, 'mm:ss.0'],
  [49, '@'],
]);

const BUILTIN_PREFIX = 'Built-in format #';

/** The code behind a format text; null for a built-in id the page does not show. */
export function resolveNumberFormat(format: string): string | null {
  if (format.startsWith(BUILTIN_PREFIX)) {
    const id = format.slice(BUILTIN_PREFIX.length);
    if (/^[0-9]+$/.test(id)) return BUILTIN_NUMBER_FORMATS.get(Number(id)) ?? null;
  }
  return format;
}

/** The sections of a code, split at semicolons outside quotes, escapes and brackets. */
export function splitFormatSections(code: string): string[] | null {
  const sections: string[] = [];
  let current = '';
  let i = 0;
  while (i < code.length) {
    const c = code[i]!;
    if (c === '"' || c === '[') {
      const end = code.indexOf(c === '"' ? '"' : ']', i + 1);
      if (end < 0) return null;
      current += code.slice(i, end + 1);
      i = end + 1;
    } else if (c === '\\' || c === '_' || c === '*') {
      current += code.slice(i, i + 2);
      i += 2;
    } else if (c === ';') {
      sections.push(current);
      current = '';
      i += 1;
    } else {
      current += c;
      i += 1;
    }
  }
  sections.push(current);
  return sections;
}

export type FormatToken =
  | { kind: 'literal'; text: string }
  | { kind: 'digits'; text: string; fixed?: FixedPattern }
  | { kind: 'percent' }
  | { kind: 'exponent'; sign: '+' | '-' }
  | { kind: 'date'; text: string }
  | { kind: 'elapsed'; unit: 'h' | 'm' | 's'; width: number }
  | { kind: 'ampm'; text: string }
  | { kind: 'text' };

export interface FormatSection {
  tokens: FormatToken[];
  color: FormatColor | null;
  /** What the tokens hold, counted once so that showing a value need not scan them. */
  has: SectionContents;
}

export interface SectionContents {
  text: boolean;
  /** A date, elapsed-time or AM/PM token. */
  dateTime: boolean;
  digits: number;
  percents: number;
  /** The index of the first exponent token, or -1. */
  exponentAt: number;
}

function contents(tokens: readonly FormatToken[]): SectionContents {
  const has: SectionContents = {
    text: false,
    dateTime: false,
    digits: 0,
    percents: 0,
    exponentAt: -1,
  };
  tokens.forEach((token, i) => {
    if (token.kind === 'text') has.text = true;
    else if (token.kind === 'date' || token.kind === 'elapsed' || token.kind === 'ampm')
      has.dateTime = true;
    else if (token.kind === 'digits') has.digits += 1;
    else if (token.kind === 'percent') has.percents += 1;
    else if (token.kind === 'exponent' && has.exponentAt < 0) has.exponentAt = i;
  });
  return has;
}

const DIGIT_RUN = /^[0#?.,]+/;
const DATE_LETTERS = 'ymdhs';

function isColor(name: string): name is FormatColor {
  return (FORMAT_COLORS as readonly string[]).includes(name);
}

/** The tokens and colour of one section; null when it uses something not shown. */
export function tokenizeFormatSection(section: string): FormatSection | null {
  const tokens: FormatToken[] = [];
  let color: FormatColor | null = null;
  const literal = (text: string) => {
    const last = tokens[tokens.length - 1];
    if (last?.kind === 'literal') last.text += text;
    else tokens.push({ kind: 'literal', text });
  };

  let i = 0;
  while (i < section.length) {
    const c = section[i]!;
    const next = section[i + 1];
    const previous = tokens[tokens.length - 1];
    if (c === '"') {
      const end = section.indexOf('"', i + 1);
      if (end < 0) return null;
      literal(section.slice(i + 1, end));
      i = end + 1;
    } else if (c === '\\' && next !== undefined) {
      literal(next);
      i += 2;
    } else if (c === '_' && next !== undefined) {
      literal(' ');
      i += 2;
    } else if (c === '*' && next !== undefined) {
      i += 2;
    } else if (c === '[') {
      const end = section.indexOf(']', i + 1);
      if (end < 0) return null;
      const content = section.slice(i + 1, end);
      const lower = content.toLowerCase();
      if (isColor(lower)) {
        color = lower;
      } else if (content.startsWith('$')) {
        const dash = content.indexOf('-');
        const symbol = content.slice(1, dash < 0 ? undefined : dash);
        if (symbol !== '') literal(symbol);
      } else if (/^(?:h+|m+|s+)$/.test(lower)) {
        tokens.push({ kind: 'elapsed', unit: lower[0] as 'h' | 'm' | 's', width: lower.length });
      } else {
        return null;
      }
      i = end + 1;
    } else if (section.slice(i, i + 5).toUpperCase() === 'AM/PM') {
      tokens.push({ kind: 'ampm', text: section.slice(i, i + 5) });
      i += 5;
    } else if (section.slice(i, i + 3).toUpperCase() === 'A/P') {
      tokens.push({ kind: 'ampm', text: section.slice(i, i + 3) });
      i += 3;
    } else if (section.slice(i, i + 7).toLowerCase() === 'general') {
      tokens.push({ kind: 'digits', text: 'General' });
      i += 7;
    } else if ('0#?.,'.includes(c)) {
      const run = DIGIT_RUN.exec(section.slice(i))![0];
      const afterSeconds =
        (previous?.kind === 'date' && previous.text.startsWith('s')) ||
        (previous?.kind === 'elapsed' && previous.unit === 's');
      if (afterSeconds && /^\.0+$/.test(run)) tokens.push({ kind: 'date', text: run });
      else if (/[0#?]/.test(run))
        tokens.push({ kind: 'digits', text: run, fixed: readFixedPattern(run) });
      else literal(run);
      i += run.length;
    } else if (c === '%') {
      tokens.push({ kind: 'percent' });
      i += 1;
    } else if ((c === 'E' || c === 'e') && (next === '+' || next === '-')) {
      tokens.push({ kind: 'exponent', sign: next });
      i += 2;
    } else if (DATE_LETTERS.includes(c.toLowerCase())) {
      const letter = c.toLowerCase();
      let end = i + 1;
      while (end < section.length && section[end]!.toLowerCase() === letter) end += 1;
      tokens.push({ kind: 'date', text: letter.repeat(end - i) });
      i = end;
    } else if (c === '@') {
      tokens.push({ kind: 'text' });
      i += 1;
    } else if (c === '/') {
      if (previous?.kind === 'digits') return null;
      literal('/');
      i += 1;
    } else if (/[A-Za-z]/.test(c) && c !== 'E' && c !== 'e') {
      return null;
    } else {
      literal(c);
      i += 1;
    }
  }
  return { tokens, color, has: contents(tokens) };
}
