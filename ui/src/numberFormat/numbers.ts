// Digits for a number: decimal rounding on the value's decimal text, fixed
// patterns, scientific patterns and General. Rounding never goes through
// toFixed, whose binary rounding shows 1.005 as 1.00.

/**
 * x > 0 reduced to at most 15 significant decimal digits (nearest), as the
 * integer `digits` times 10 to the `exponent`.
 */
function decimalDigits(x: number): { digits: string; exponent: number } {
  // The shortest text that reads back as x is already that reduction when it
  // has 15 digits or fewer, as stored values almost always do, and is far
  // cheaper than toExponential.
  const shortest = String(x);
  if (!shortest.includes('e')) {
    const point = shortest.indexOf('.');
    const all = point < 0 ? shortest : shortest.slice(0, point) + shortest.slice(point + 1);
    let first = 0;
    while (first < all.length - 1 && all[first] === '0') first += 1;
    if (all.length - first <= 15) {
      return { digits: all.slice(first), exponent: point < 0 ? 0 : point + 1 - shortest.length };
    }
  }
  const text = x.toExponential(14);
  const e = text.indexOf('e');
  return {
    digits: text[0]! + text.slice(2, e),
    exponent: Number(text.slice(e + 1)) - 14,
  };
}

/** x >= 0 rounded half up at `places` decimals, written with exactly that many. */
export function roundDecimal(x: number, places: number): string {
  if (x >= 1e21) return String(x);
  let scaled = '0';
  if (x > 0) {
    const { digits, exponent } = decimalDigits(x);
    const shift = exponent + places;
    if (shift >= 0) {
      scaled = digits + '0'.repeat(shift);
    } else {
      // At most 15 digits are kept, so plain numbers hold them exactly.
      const keep = digits.length + shift;
      const kept = keep > 0 ? Number(digits.slice(0, keep)) : 0;
      const firstDropped = keep >= 0 ? (digits[keep] ?? '0') : '0';
      scaled = String(firstDropped >= '5' ? kept + 1 : kept);
    }
  }
  if (places === 0) return scaled;
  const text = scaled.padStart(places + 1, '0');
  return `${text.slice(0, -places)}.${text.slice(-places)}`;
}

function count(text: string, char: string): number {
  let n = 0;
  for (const c of text) if (c === char) n += 1;
  return n;
}

function group(digits: string): string {
  let out = '';
  for (let i = 0; i < digits.length; i += 1) {
    if (i > 0 && (digits.length - i) % 3 === 0) out += ',';
    out += digits[i];
  }
  return out;
}

/** A fixed digits pattern, read once per format code. */
export interface FixedPattern {
  /** How many trailing commas: each divides by 1000. */
  thousands: number;
  hasPoint: boolean;
  /** The positions after the point, commas removed. */
  fraction: string;
  grouping: boolean;
  /** The 0 characters before the point. */
  zeros: number;
  /** The 0 and ? characters before the point. */
  blanks: number;
}

export function readFixedPattern(pattern: string): FixedPattern {
  let body = pattern;
  let thousands = 0;
  while (body.endsWith(',')) {
    thousands += 1;
    body = body.slice(0, -1);
  }
  const point = body.indexOf('.');
  const hasPoint = point >= 0;
  const rawInteger = hasPoint ? body.slice(0, point) : body;
  const integerPattern = rawInteger.replaceAll(',', '');
  const zeros = count(integerPattern, '0');
  return {
    thousands,
    hasPoint,
    fraction: hasPoint ? body.slice(point + 1).replaceAll(',', '') : '',
    grouping: rawInteger.includes(','),
    zeros,
    blanks: zeros + count(integerPattern, '?'),
  };
}

/** x >= 0 through a pattern of 0 # ? . , characters. */
export function formatFixed(x: number, pattern: string | FixedPattern): string {
  const read = typeof pattern === 'string' ? readFixedPattern(pattern) : pattern;
  const { fraction: fractionPattern, zeros, blanks } = read;
  let value = x;
  for (let i = 0; i < read.thousands; i += 1) value /= 1000;

  const rounded = roundDecimal(value, fractionPattern.length);
  // Past 1e21 the rounded text is in exponent form; its fraction positions
  // then show as zeros.
  const exponentForm = rounded.includes('e');
  const roundedPoint = rounded.indexOf('.');
  let integerDigits = exponentForm || roundedPoint < 0 ? rounded : rounded.slice(0, roundedPoint);
  const fractionDigits = exponentForm || roundedPoint < 0 ? '' : rounded.slice(roundedPoint + 1);

  let fraction = '';
  let trailing = true;
  for (let i = fractionPattern.length - 1; i >= 0; i -= 1) {
    const digit = fractionDigits[i] ?? '0';
    const slot = fractionPattern[i];
    if (trailing && digit === '0' && slot !== '0') {
      if (slot === '?') fraction = ' ' + fraction;
    } else {
      trailing = false;
      fraction = digit + fraction;
    }
  }

  if (integerDigits === '0' && zeros === 0) integerDigits = '';
  if (integerDigits.length < zeros) integerDigits = integerDigits.padStart(zeros, '0');
  if (read.grouping && !exponentForm && integerDigits.length > 3)
    integerDigits = group(integerDigits);
  if (integerDigits.length < blanks) integerDigits = integerDigits.padStart(blanks, ' ');
  return read.hasPoint ? `${integerDigits}.${fraction}` : integerDigits;
}

function powerOfTen(x: number): number {
  let e = Math.floor(Math.log10(x));
  // log10 of a value just under a power of ten may come out on it.
  if (10 ** e > x) e -= 1;
  else if (10 ** (e + 1) <= x) e += 1;
  return e;
}

function scaleDown(x: number, e: number): number {
  return e >= 0 ? x / 10 ** e : x * 10 ** -e;
}

/** x >= 0 as mantissa, "E", sign and exponent digits. */
export function formatScientific(
  x: number,
  mantissaPattern: string,
  exponentPattern: string,
  sign: '+' | '-',
): string {
  const point = mantissaPattern.indexOf('.');
  const places = point < 0 ? 0 : mantissaPattern.length - point - 1;
  const width = Math.max(1, point < 0 ? mantissaPattern.length : point);
  let e = x === 0 ? 0 : powerOfTen(x);
  if (width > 1) e = Math.floor(e / width) * width;
  let m = x === 0 ? 0 : scaleDown(x, e);
  let mantissa = m.toFixed(places);
  if (Number(mantissa) >= 10 ** width) {
    e += width;
    m /= 10 ** width;
    mantissa = m.toFixed(places);
  }
  const exponentSign = e < 0 ? '-' : sign === '+' ? '+' : '';
  const exponentDigits = String(Math.abs(e)).padStart(count(exponentPattern, '0'), '0');
  return `${mantissa}E${exponentSign}${exponentDigits}`;
}

function trimFraction(text: string): string {
  if (!text.includes('.')) return text;
  return text.replace(/0+$/, '').replace(/\.$/, '');
}

/** x >= 0 as the General format shows it. */
export function formatGeneral(x: number): string {
  if (x === 0) return '0';
  if (x >= 1e11 || x < 1e-9) {
    const { digits, exponent } = decimalDigits(x);
    let e = exponent + digits.length - 1;
    let kept = Number(digits.slice(0, 6).padEnd(6, '0'));
    if ((digits[6] ?? '0') >= '5') kept += 1;
    let keptText = String(kept);
    if (keptText.length > 6) {
      e += 1;
      keptText = keptText.slice(0, 6);
    }
    const mantissa = trimFraction(`${keptText[0]}.${keptText.slice(1)}`);
    return `${mantissa}E${e < 0 ? '-' : '+'}${String(Math.abs(e)).padStart(2, '0')}`;
  }
  const integerDigits = String(Math.floor(x)).length;
  return trimFraction(roundDecimal(x, Math.max(0, 10 - integerDigits)));
}
