import { describe, expect, it } from 'vitest';
import { roundDecimal } from './numbers';
import { createNumberFormatRenderer, renderNumberFormat } from './renderNumberFormat';
import { splitFormatSections } from './sections';

type Case = [stored: string, format: string | null, shown: string];

// One renderer for the whole file, so that its remembered codes meet every
// case, and the plain function, which reads the code each time.
const remembering = createNumberFormatRenderer();

const shows = (cases: Case[]) =>
  it.each(cases)('%j through %j shows %j', (stored, format, text) => {
    const result = renderNumberFormat(stored, format);
    expect(result.text).toBe(text);
    expect(result.formatted).toBe(text !== stored);
    expect(remembering(stored, format)).toEqual(result);
    expect(remembering(stored, format)).toEqual(result);
  });

describe('number-format display', () => {
  describe('digit patterns, grouping, scaling and percent', () => {
    shows([
      ['1234.5', '#,##0.00', '1,234.50'],
      ['1234567.891', '#,##0', '1,234,568'],
      ['5', '000,000', '000,005'],
      ['0.25', '0%', '25%'],
      ['0.07', '0.00%', '7.00%'],
      ['1234567', '0.0,,"M"', '1.2M'],
      ['1234567', '#,##0,', '1,235'],
      ['0.5', '#.00', '.50'],
      ['0', '#', ''],
      ['5', '??0', '  5'],
      ['1.5', '0.0???', '1.5   '],
      ['1.5', '0.0##', '1.5'],
      ['1', '0.#', '1.'],
      ['12.30', '0.00', '12.30'],
      ['42', '0.00', '42.00'],
      ['1e-7', '0.00000000', '0.00000010'],
      ['1e21', '0', '1e+21'],
    ]);
  });

  describe('rounding on the decimal text of the value', () => {
    shows([
      ['1.005', '0.00', '1.01'],
      ['2.675', '0.00', '2.68'],
      ['0.5', '0', '1'],
      ['1.45', '0.0', '1.5'],
      ['-2.5', '0', '-3'],
      ['0.1', '0.00000000000000000000', '0.10000000000000000000'],
      ['999.995', '#,##0.00', '1,000.00'],
    ]);

    it.each([
      [0.1 + 0.2, 2, '0.30'],
      [1.005, 2, '1.01'],
      [0.000049, 4, '0.0000'],
      [0.00005, 4, '0.0001'],
      [123456789012345680000, 0, '123456789012346000000'],
    ])('round_decimal(%d, %d) is %j', (x, places, text) => {
      expect(roundDecimal(x, places)).toBe(text);
    });

    // The slow, plain statement of the rule: 15 significant digits through
    // toPrecision, then half up on those digits.
    function reference(x: number, places: number): string {
      const [mantissa, exponentText] = x.toPrecision(15).split('e') as [string, string?];
      const exponent = Number(exponentText ?? 0);
      const [whole, fraction = ''] = mantissa.split('.') as [string, string?];
      const digits = BigInt(whole + fraction);
      const shift = exponent - fraction.length + places;
      let scaled: bigint;
      if (shift >= 0) scaled = digits * 10n ** BigInt(shift);
      else {
        const unit = 10n ** BigInt(-shift);
        scaled = digits / unit + ((digits % unit) * 2n >= unit ? 1n : 0n);
      }
      const text = scaled.toString().padStart(places + 1, '0');
      return places === 0 ? text : `${text.slice(0, -places)}.${text.slice(-places)}`;
    }

    it('agrees with the plain statement of the rule over many values', () => {
      let seed = 12345;
      const next = () => {
        seed = (seed * 1103515245 + 12345) % 2147483648;
        return seed / 2147483648;
      };
      for (let i = 0; i < 20000; i += 1) {
        const magnitude = Math.floor(next() * 30) - 12;
        const x =
          i % 3 === 0 ? Number((next() * 10 ** magnitude).toFixed(4)) : next() * 10 ** magnitude;
        const places = Math.floor(next() * 8);
        if (!(x < 1e21)) continue;
        expect(roundDecimal(x, places), `${x} to ${places}`).toBe(reference(x, places));
      }
    });
  });

  describe('negatives and sections', () => {
    shows([
      ['-0.001', '0.00', '0.00'],
      ['-5', '0;(0)', '(5)'],
      ['0', '0;-0;"zero"', 'zero'],
      ['-5', '0;;;', ''],
      ['5', '0;;;', '5'],
      ['-5', '0', '-5'],
      ['-5', '0;0', '5'],
      ['-5', '"minus "0;"neg"', 'neg'],
      ['-5', '"owed"', '-owed'],
      ['0', '0.0;-0.0', '0.0'],
      ['-1234.5', 'Built-in format #5', '($1,235)'],
      ['1234.5', 'Built-in format #5', '$1,235 '],
      ['1234.5', 'Built-in format #37', '1,235 '],
      ['-1234.5', 'Built-in format #39', '(1,234.50)'],
      ['5', '[$€-407] #,##0.00', '€ 5.00'],
      ['5', '[$-409]0.00', '5.00'],
      ['5', '[$USD] 0', 'USD 5'],
      ['5', '0\\ "kg"', '5 kg'],
      ['5', '0_)', '5 '],
      ['5', '**0', '5'],
      ['3', '0 "items;"', '3 items;'],
    ]);

    it.each([
      ['-1234.5', 'Built-in format #6', '($1,235)', 'red'],
      ['-1234.5', 'Built-in format #5', '($1,235)', null],
      ['-1', '0;[RED]0', '1', 'red'],
      ['-2', '[Red]0;[Blue]0', '2', 'blue'],
    ])('%j through %j is %j in %j', (stored, format, text, color) => {
      expect(renderNumberFormat(stored, format)).toEqual({ text, color, formatted: true });
    });

    it('a later colour replaces an earlier one, and an unchanged text is not marked formatted', () => {
      expect(renderNumberFormat('1', '[Blue][Green]0')).toEqual({
        text: '1',
        color: 'green',
        formatted: false,
      });
    });
  });

  describe('scientific and General', () => {
    shows([
      ['9.9999', '0.00E+00', '1.00E+01'],
      ['0.1', '0.0E+0', '1.0E-1'],
      ['12345', '0.00E+00', '1.23E+04'],
      ['12345', '##0.0E+0', '12.3E+3'],
      ['0.00012346', '##0.0E+0', '123.5E-6'],
      ['0', '0.00E+00', '0.00E+00'],
      ['-12345', '0.0E-0', '-1.2E4'],
      ['1000', 'Built-in format #11', '1.00E+03'],
      ['123456789012', null, '123456789012'],
      ['-123456789012', null, '-123456789012'],
      ['99999999999', null, '99999999999'],
      ['123456789012.5', null, '1.23457E+11'],
      ['0.0000000001234', null, '1.234E-10'],
      ['3.14159265358979', null, '3.141592654'],
      ['1234567.891', null, '1234567.891'],
      ['0.0000000015', null, '0.000000002'],
      ['-0.5', 'General', '-0.5'],
      ['999999.9999999', null, '1000000'],
      ['5', '"x"General', 'x5'],
      ['42', null, '42'],
    ]);
  });

  describe('dates and times', () => {
    shows([
      ['2023-03-15 (serial 45000.5, 1900 system)', 'yyyy-mm-dd hh:mm:ss', '2023-03-15 12:00:00'],
      [
        '2023-03-15 (serial 45000.5, 1900 system)',
        null,
        '2023-03-15 (serial 45000.5, 1900 system)',
      ],
      ['45000', 'm/d/yyyy', '3/15/2023'],
      ['45000', 'Built-in format #14', '3/15/2023'],
      ['45000', 'Built-in format #15', '15-Mar-23'],
      ['45000', 'mmmm mmmmm ddd dddd', 'March M Wed Wednesday'],
      ['1900-02-29 (Excel serial 60)', 'dddd d mmmm yyyy', 'Wednesday 29 February 1900'],
      ['0', 'dddd yyyy-mm-dd', 'Saturday 1900-01-00'],
      // Early serials keep the weekday of their calendar date.
      ['1', 'dddd yyyy-mm-dd', 'Monday 1900-01-01'],
      ['59', 'yyyy-mm-dd', '1900-02-28'],
      ['61', 'dddd yyyy-mm-dd', 'Thursday 1900-03-01'],
      ['1462', 'yyyy-mm-dd', '1904-01-01'],
      ['1904-01-02 (serial 1, 1904 system)', 'yyyy-mm-dd', '1904-01-02'],
      ['2013-01-01 (serial 39813, 1904 system)', 'd-mmm-yy', '1-Jan-13'],
      ['2958465.99', 'yyyy-mm-dd', '9999-12-31'],
      ['2958466', 'yyyy-mm-dd', '2958466'],
      ['-1', 'yyyy-mm-dd', '-1'],
      ['Excel serial 3000000 (1900 system)', 'yyyy-mm-dd', 'Excel serial 3000000 (1900 system)'],
      ['0.0000115', 'h:mm:ss.000', '0:00:00.994'],
      ['0.5', 'hh:mm A/P', '12:00 P'],
      ['0.5', 'h:mm a/p', '12:00 P'],
      ['0.25', 'h:mm AM/PM', '6:00 AM'],
      ['0.75', 'Built-in format #19', '6:00:00 PM'],
      ['0', 'h AM/PM', '12 AM'],
      // Seconds are cut, not rounded.
      ['0.0000173611', 'h:mm:ss', '0:00:01'],
      ['0.5', 'mm', '01'],
      ['0.50625', 'h:mm', '12:09'],
      ['0.50625', 'mm:ss', '09:00'],
      ['0.0000578704', 'Built-in format #47', '00:05.0'],
      ['1.5', '[h]:mm:ss', '36:00:00'],
      ['1.5', 'Built-in format #46', '36:00:00'],
      ['0.0625', '[mm]:ss', '90:00'],
      ['0.0001', '[ss].0', '08.6'],
      ['0.5', '[hhh]', '012'],
      ['0.99999999999', 'h:mm:ss', '24:00:00'],
      ['2 days (elapsed time)', '[h]:mm', '2 days (elapsed time)'],
      ['45000', '[Red]yyyy', '2023'],
    ]);
  });

  describe('text sections', () => {
    shows([
      ['abc', '"Name: "@', 'Name: abc'],
      ['abc', '0;0;0;"<"@">"', '<abc>'],
      ['abc', '0;0;0;', ''],
      ['abc', '@', 'abc'],
      ['abc', 'Built-in format #49', 'abc'],
      ['abc', '0.00', 'abc'],
      ['abc', '0;@', 'abc'],
      ['abc', '"a"0@', 'abc'],
      ['TRUE', null, 'TRUE'],
      ['#DIV/0!', '0.00', '#DIV/0!'],
      ['5', '@', '5'],
    ]);

    it('a text section keeps its colour', () => {
      expect(renderNumberFormat('abc', '0;0;0;[Red]@"!"')).toEqual({
        text: 'abc!',
        color: 'red',
        formatted: true,
      });
    });
  });

  describe('falls back to the stored value', () => {
    shows([
      ['5', '[>100]0', '5'],
      ['5', '[<=0]"small";0', '5'],
      ['5', '# ?/?', '5'],
      ['5', '0/4', '5'],
      ['5', '0 0', '5'],
      ['5', 'Built-in format #0', '5'],
      ['5', 'Built-in format #12', '5'],
      ['5', 'Built-in format #50', '5'],
      ['5', 'Built-in format #', '5'],
      ['5', '0;0;0;0;0', '5'],
      ['5', '"unclosed', '5'],
      ['5', '[Red0', '5'],
      ['5', '0 x', '5'],
      ['5', 'Gen', '5'],
      ['5', '[DBNum1]0', '5'],
      ['5', '0.00 yyyy', '5'],
      ['5', '0.00E+00 %', '5.00E+00 %'],
      ['5', '0.00E+', '5'],
      ['Infinity', '0', 'Infinity'],
      ['1e999', '0', '1e999'],
      ['05', '0.00', '05'],
      ['.5', '0.00', '.5'],
      ['5', '', ''],
    ]);
  });

  it('dates agree with the calendar over the whole serial range', () => {
    for (let serial = 61; serial < 2958466; serial += 997) {
      const expected = new Date(Date.UTC(1899, 11, 30) + serial * 86_400_000);
      const text = renderNumberFormat(String(serial), 'yyyy-mm-dd dddd').text;
      const weekday = expected.toLocaleDateString('en-US', { weekday: 'long', timeZone: 'UTC' });
      expect(text).toBe(`${expected.toISOString().slice(0, 10)} ${weekday}`);
    }
  });

  it.each([
    ['0.00;"a;b";[Red]0', ['0.00', '"a;b"', '[Red]0']],
    ['0\\;0', ['0\\;0']],
    ['[$;-1]0;0', ['[$;-1]0', '0']],
    ['0;', ['0', '']],
    ['0;"x', null],
    ['[Red', null],
  ])('splits %j into sections %j', (code, sections) => {
    expect(splitFormatSections(code)).toEqual(sections);
  });
});
