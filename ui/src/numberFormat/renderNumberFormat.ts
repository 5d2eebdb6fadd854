// A stored cell value shown the way the workbook shows it through its number
// format. A pure function of the value's display text and the format text:
// whatever it cannot show faithfully comes back as the stored text.
import { formatDateTime, type DateSystem } from './dates';
import { formatFixed, formatGeneral, formatScientific } from './numbers';
import {
  resolveNumberFormat,
  splitFormatSections,
  tokenizeFormatSection,
  type FormatColor,
  type FormatSection,
} from './sections';

export type { FormatColor } from './sections';

export interface RenderedValue {
  text: string;
  color: FormatColor | null;
  /** The text differs from the stored text. */
  formatted: boolean;
}

interface Shown {
  text: string;
  color: FormatColor | null;
}

const PLAIN_DECIMAL = /^-?(?:0|[1-9][0-9]*)(?:\.[0-9]+)?(?:[eE][+-]?[0-9]+)?$/;
const SERIAL_SUFFIX = /\((?:Excel )?serial (-?[0-9]+(?:\.[0-9]+)?)(?:, (1900|1904) system)?\)$/;
const LONG_INTEGER = /^-?[0-9]{12,}$/;

const asStored = (stored: string): RenderedValue => ({
  text: stored,
  color: null,
  formatted: false,
});

function shown(stored: string, result: Shown | null): RenderedValue {
  if (result === null) return asStored(stored);
  return { text: result.text, color: result.color, formatted: result.text !== stored };
}

/** A format code read once: its sections, each tokenized (null when not shown). */
interface ParsedFormat {
  general: boolean;
  sections: readonly string[];
  tokenized: readonly (FormatSection | null)[];
}

function parseFormat(format: string | null): ParsedFormat | null {
  const code = format === null ? 'General' : resolveNumberFormat(format);
  if (code === null) return null;
  const sections = splitFormatSections(code);
  if (sections === null || sections.length > 4) return null;
  return {
    general: code.toLowerCase() === 'general',
    sections,
    tokenized: sections.map(tokenizeFormatSection),
  };
}

function formatTextSection(stored: string, format: ParsedFormat): Shown | null {
  const { sections, tokenized } = format;
  const at =
    sections.length === 4 ? 3 : sections.length === 1 && sections[0]!.includes('@') ? 0 : -1;
  if (at < 0) return null;
  const parsed = tokenized[at];
  if (parsed === null || parsed === undefined) return null;
  let text = '';
  for (const token of parsed.tokens) {
    if (token.kind === 'text') text += stored;
    else if (token.kind === 'literal') text += token.text;
    else return null;
  }
  return { text, color: parsed.color };
}

function digitsText(x: number, section: FormatSection): string | null {
  const { tokens, has } = section;
  const first = tokens.find((token) => token.kind === 'digits');
  if (first?.kind !== 'digits') return null;
  if (first.text === 'General') return formatGeneral(x);
  if (has.exponentAt >= 0) {
    const exponent = tokens[has.exponentAt]!;
    const exponentDigits = tokens[has.exponentAt + 1];
    if (exponent.kind !== 'exponent' || exponentDigits?.kind !== 'digits') return null;
    return formatScientific(x, first.text, exponentDigits.text, exponent.sign);
  }
  return formatFixed(x * 100 ** has.percents, first.fixed ?? first.text);
}

function formatNumberSection(x: number, format: ParsedFormat, system: DateSystem): Shown | null {
  const count = format.sections.length;
  let chosen = 0;
  if (count >= 2 && x < 0) chosen = 1;
  if (count >= 3 && x === 0) chosen = 2;
  const automaticMinus = chosen === 0;
  const section = format.tokenized[chosen];
  if (section === null || section === undefined) return null;
  const { tokens, color, has } = section;
  if (has.text) return null;

  if (has.dateTime) {
    if (has.digits > 0 || has.percents > 0 || has.exponentAt >= 0) return null;
    const text = formatDateTime(x, tokens, system);
    return text === null ? null : { text, color };
  }

  const minus = automaticMinus && x < 0 ? '-' : '';
  if (has.digits === 0) {
    let text = '';
    for (const token of tokens) if (token.kind === 'literal') text += token.text;
    return { text: minus + text, color };
  }

  if (has.digits > (has.exponentAt >= 0 ? 2 : 1)) return null;
  const digits = digitsText(Math.abs(x), section);
  if (digits === null) return null;

  let text = '';
  let digitsWritten = false;
  for (let i = 0; i < tokens.length; i += 1) {
    const token = tokens[i]!;
    if (token.kind === 'literal') {
      text += token.text;
    } else if (token.kind === 'percent') {
      text += '%';
    } else if (token.kind === 'digits' && !digitsWritten) {
      text += digits;
      digitsWritten = true;
      if (has.exponentAt >= 0) i = Math.max(i, has.exponentAt + 1);
    }
  }
  const signed = minus !== '' && /[1-9]/.test(digits) ? minus : '';
  return { text: signed + text, color };
}

function render(stored: string, format: string | null, parsed: ParsedFormat | null): RenderedValue {
  if (parsed === null) return asStored(stored);
  if (parsed.general && LONG_INTEGER.test(stored)) return asStored(stored);

  let x: number;
  let system: DateSystem = 1900;
  if (PLAIN_DECIMAL.test(stored)) {
    x = Number(stored);
  } else {
    const serial = SERIAL_SUFFIX.exec(stored);
    if (serial === null) return shown(stored, formatTextSection(stored, parsed));
    // A date-time without a format is shown as its own text.
    if (format === null) return asStored(stored);
    x = Number(serial[1]);
    if (serial[2] === '1904') system = 1904;
  }
  if (!Number.isFinite(x)) return asStored(stored);
  return shown(stored, formatNumberSection(x, parsed, system));
}

/** The stored value as its number format shows it; never fails. */
export function renderNumberFormat(stored: string, format: string | null): RenderedValue {
  try {
    return render(stored, format, parseFormat(format));
  } catch {
    return asStored(stored);
  }
}

export type NumberFormatRenderer = (stored: string, format: string | null) => RenderedValue;

/** Enough for the formats of any real workbook; past it, codes are read on every call. */
const REMEMBERED_FORMATS = 1000;

/**
 * `renderNumberFormat` that reads each format code once: a table page shows
 * the same few formats again and again.
 */
export function createNumberFormatRenderer(): NumberFormatRenderer {
  const parsed = new Map<string | null, ParsedFormat | null>();
  return (stored, format) => {
    try {
      let known = parsed.get(format);
      if (known === undefined) {
        known = parseFormat(format);
        if (parsed.size < REMEMBERED_FORMATS) parsed.set(format, known);
      }
      return render(stored, format, known);
    } catch {
      return asStored(stored);
    }
  };
}
