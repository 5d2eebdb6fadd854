#!/usr/bin/env node
// Fails when the page's sources could turn text into HTML. File names, paths,
// snapshot messages and error texts come from outside and must always be
// rendered as text, so no source may use any of these ways of writing HTML.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const RAW_HTML_PATTERNS = [
  /dangerouslySetInnerHTML/,
  /\binnerHTML\b/,
  /\bouterHTML\b/,
  /\binsertAdjacentHTML\b/,
  /\bcreateContextualFragment\b/,
  /\bdocument\s*\.\s*write(ln)?\s*\(/,
  /\bparseFromString\b/,
  /\bsrcdoc\b/,
];

const SOURCE_FILE = /\.(ts|tsx|js|jsx|mjs|cjs|html)$/;

/** Every `{ line, text }` of `source` that matches one of the patterns. */
export function findRawHtml(source) {
  const hits = [];
  source.split('\n').forEach((text, index) => {
    if (RAW_HTML_PATTERNS.some((pattern) => pattern.test(text))) {
      hits.push({ line: index + 1, text: text.trim() });
    }
  });
  return hits;
}

function* sourceFiles(target) {
  if (statSync(target).isDirectory()) {
    for (const entry of readdirSync(target).sort()) {
      yield* sourceFiles(path.join(target, entry));
    }
  } else if (SOURCE_FILE.test(target)) {
    yield target;
  }
}

/** Scans files and folders; answers the number of offending lines. */
export function checkPaths(targets, report = console.error) {
  let count = 0;
  for (const target of targets) {
    for (const file of sourceFiles(target)) {
      for (const hit of findRawHtml(readFileSync(file, 'utf8'))) {
        report(`${file}:${hit.line}: raw HTML sink: ${hit.text}`);
        count += 1;
      }
    }
  }
  return count;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
  const count = checkPaths([path.join(root, 'src'), path.join(root, 'index.html')]);
  if (count > 0) {
    console.error(`${count} place(s) could render text as HTML; render it as text instead.`);
    process.exit(1);
  }
  console.log('no raw HTML sinks in src/ and index.html');
}
