// Serial numbers as calendar dates and times of day, and a date-time section
// written out token by token. Calendar arithmetic is in UTC.
import type { FormatToken } from './sections';

export type DateSystem = 1900 | 1904;

/** The first serial after 31 December 9999 in the 1900 system. */
export const SERIAL_LIMIT = 2958466;

const MONTHS = [
  'January',
  'February',
  'March',
  'April',
  'May',
  'June',
  'July',
  'August',
  'September',
  'October',
  'November',
  'December',
];
const WEEKDAYS = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'];

export interface DateParts {
  year: number;
  /** 1 to 12. */
  month: number;
  /** 0 only for serial 0 of the 1900 system. */
  day: number;
  /** 0 is Sunday. */
  weekday: number;
  hours: number;
  minutes: number;
  seconds: number;
  /** The part of a second below the whole seconds. */
  fraction: number;
}

const DAY_MS = 86_400_000;

/** Days since 1970-01-01 of a proleptic Gregorian date. */
function daysFromCivil(year: number, month: number, day: number): number {
  const y = month <= 2 ? year - 1 : year;
  const era = Math.floor(y / 400);
  const yearOfEra = y - era * 400;
  const dayOfYear = Math.floor((153 * (month + (month > 2 ? -3 : 9)) + 2) / 5) + day - 1;
  const dayOfEra =
    yearOfEra * 365 + Math.floor(yearOfEra / 4) - Math.floor(yearOfEra / 100) + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// Plain arithmetic rather than Date objects: this runs for every shown date.
function calendar(epochYear: number, epochMonth: number, epochDay: number, days: number) {
  const z = daysFromCivil(epochYear, epochMonth, epochDay) + days + 719468;
  const era = Math.floor(z / 146097);
  const dayOfEra = z - era * 146097;
  const yearOfEra = Math.floor(
    (dayOfEra -
      Math.floor(dayOfEra / 1460) +
      Math.floor(dayOfEra / 36524) -
      Math.floor(dayOfEra / 146096)) /
      365,
  );
  const dayOfYear =
    dayOfEra - (365 * yearOfEra + Math.floor(yearOfEra / 4) - Math.floor(yearOfEra / 100));
  const mp = Math.floor((5 * dayOfYear + 2) / 153);
  const month = mp < 10 ? mp + 3 : mp - 9;
  const unixDays = z - 719468;
  return {
    year: yearOfEra + era * 400 + (month <= 2 ? 1 : 0),
    month,
    day: dayOfYear - Math.floor((153 * mp + 2) / 5) + 1,
    // 1970-01-01 was a Thursday.
    weekday: (((unixDays + 4) % 7) + 7) % 7,
  };
}

export function serialToDateParts(x: number, system: DateSystem): DateParts | null {
  if (!(x >= 0 && x < SERIAL_LIMIT)) return null;
  const day = Math.floor(x);
  const seconds = Math.round((x - day) * DAY_MS) / 1000;
  let date;
  if (system === 1904) date = calendar(1904, 1, 1, day);
  else if (day === 0) date = { year: 1900, month: 1, day: 0, weekday: 6 };
  else if (day === 60) date = { year: 1900, month: 2, day: 29, weekday: 3 };
  else if (day < 60) date = calendar(1899, 12, 31, day);
  else date = calendar(1899, 12, 30, day);
  const hours = Math.floor(seconds / 3600);
  const rest = seconds - hours * 3600;
  const minutes = Math.floor(rest / 60);
  // Fields named one by one: spreading the date object is slow in the engines.
  return {
    year: date.year,
    month: date.month,
    day: date.day,
    weekday: date.weekday,
    hours,
    minutes,
    seconds: Math.floor(rest - minutes * 60),
    fraction: seconds - Math.floor(seconds),
  };
}

const two = (n: number) => String(n).padStart(2, '0');

function isHour(token: FormatToken | undefined): boolean {
  return (
    (token?.kind === 'date' && token.text.startsWith('h')) ||
    (token?.kind === 'elapsed' && token.unit === 'h')
  );
}

function isSecond(token: FormatToken | undefined): boolean {
  return (
    (token?.kind === 'date' && token.text.startsWith('s')) ||
    (token?.kind === 'elapsed' && token.unit === 's')
  );
}

/** The tokens of a date-time section written for serial x; null outside the serial range. */
export function formatDateTime(
  x: number,
  tokens: readonly FormatToken[],
  system: DateSystem,
): string | null {
  const parts = serialToDateParts(x, system);
  if (parts === null) return null;
  const twelveHour = tokens.some((token) => token.kind === 'ampm');

  const timed = tokens.filter((token) => token.kind === 'date' || token.kind === 'elapsed');
  const asMinutes = new Set<FormatToken>();
  timed.forEach((token, i) => {
    if (token.kind !== 'date' || (token.text !== 'm' && token.text !== 'mm')) return;
    if (isHour(timed[i - 1]) || isSecond(timed[i + 1])) asMinutes.add(token);
  });

  const totalSeconds = Math.round(x * DAY_MS) / 1000;
  let out = '';
  for (const token of tokens) {
    switch (token.kind) {
      case 'literal':
        out += token.text;
        break;
      case 'ampm': {
        const afternoon = parts.hours >= 12;
        if (token.text.length > 3) out += afternoon ? 'PM' : 'AM';
        else out += afternoon ? 'P' : 'A';
        break;
      }
      case 'elapsed': {
        const total =
          token.unit === 'h'
            ? Math.floor(totalSeconds / 3600)
            : token.unit === 'm'
              ? Math.floor(totalSeconds / 60)
              : Math.floor(totalSeconds);
        out += String(total).padStart(token.width, '0');
        break;
      }
      case 'date':
        out += dateField(token.text, parts, asMinutes.has(token), twelveHour);
        break;
      default:
        break;
    }
  }
  return out;
}

function dateField(text: string, parts: DateParts, minutes: boolean, twelveHour: boolean): string {
  const letter = text[0];
  const width = text.length;
  if (letter === '.') {
    const places = width - 1;
    const scale = 10 ** places;
    // A fraction that rounds up to a whole second stays in its own field.
    const shown = Math.min(Math.round(parts.fraction * scale), scale - 1);
    return `.${String(shown).padStart(places, '0')}`;
  }
  if (letter === 'y') return width <= 2 ? two(parts.year % 100) : String(parts.year);
  if (letter === 'm') {
    if (minutes) return width === 1 ? String(parts.minutes) : two(parts.minutes);
    const name = MONTHS[parts.month - 1]!;
    if (width === 1) return String(parts.month);
    if (width === 2) return two(parts.month);
    if (width === 3) return name.slice(0, 3);
    if (width === 4) return name;
    return name.slice(0, 1);
  }
  if (letter === 'd') {
    const name = WEEKDAYS[parts.weekday]!;
    if (width === 1) return String(parts.day);
    if (width === 2) return two(parts.day);
    if (width === 3) return name.slice(0, 3);
    return name;
  }
  if (letter === 'h') {
    const hour = twelveHour ? ((parts.hours + 11) % 12) + 1 : parts.hours;
    return width === 1 ? String(hour) : two(hour);
  }
  return width === 1 ? String(parts.seconds) : two(parts.seconds);
}
