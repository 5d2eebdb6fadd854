// @vitest-environment node
import { mkdtempSync, mkdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { checkPaths, findRawHtml } from './check-no-raw-html.mjs';

describe('the raw-HTML check', () => {
  it.each([
    ['<div dangerouslySetInnerHTML={{ __html: name }} />'],
    ['element.innerHTML = message;'],
    ['node.outerHTML = text'],
    ["root.insertAdjacentHTML('beforeend', path)"],
    ['range.createContextualFragment(error)'],
    ['document.write(message)'],
    ['document.writeln(message)'],
    ["new DOMParser().parseFromString(text, 'text/html')"],
    ['<iframe srcdoc={report} />'],
  ])('flags %s', (line) => {
    expect(findRawHtml(`const a = 1;\n${line}\n`)).toEqual([{ line: 2, text: line }]);
  });

  it.each([
    ['<p>{message}</p>'],
    ['element.textContent = message;'],
    ['const innerHtmlLike = 1;'],
    ['document.title = label;'],
  ])('accepts %s', (line) => {
    expect(findRawHtml(line)).toEqual([]);
  });

  it('scans folders recursively and counts every offending line', () => {
    const root = mkdtempSync(path.join(tmpdir(), 'raw-html-'));
    mkdirSync(path.join(root, 'nested'));
    writeFileSync(path.join(root, 'ok.tsx'), 'export const A = () => <p>{text}</p>;\n');
    writeFileSync(path.join(root, 'nested', 'bad.ts'), 'el.innerHTML = a;\nel.outerHTML = b;\n');
    writeFileSync(path.join(root, 'notes.md'), 'innerHTML is fine in prose\n');
    const reports: string[] = [];
    expect(checkPaths([root], (line: string) => reports.push(line))).toBe(2);
    expect(reports[0]).toContain(path.join('nested', 'bad.ts') + ':1');
  });
});
