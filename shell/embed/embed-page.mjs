#!/usr/bin/env node
// Turns the page's build output into a C++ source file holding the embedded
// asset table: every file as one raw Brotli stream, the script hashes that the
// page's security policy needs, and the perfect-hash seeds that let the
// shell find a file by its path key without building any map at start-up.
//
//   node embed-page.mjs --input DIR --output FILE.cpp --symbol NAME
//
// Only Node's own modules are used, so the build needs nothing from npm.
import { createHash } from 'node:crypto';
import { mkdirSync, readdirSync, readFileSync, writeFileSync, renameSync } from 'node:fs';
import { dirname, join, relative, sep } from 'node:path';
import { pathToFileURL } from 'node:url';
import { brotliCompressSync, constants } from 'node:zlib';
import { buildPerfectHash } from './perfect-hash.mjs';

function parseArgs(argv) {
  const options = {};
  for (let i = 0; i < argv.length; i += 2) {
    const name = argv[i];
    const value = argv[i + 1];
    if (!name.startsWith('--') || value === undefined) throw new Error(`bad argument ${name}`);
    options[name.slice(2)] = value;
  }
  for (const required of ['input', 'output', 'symbol']) {
    if (!options[required]) throw new Error(`--${required} is required`);
  }
  if (!/^[A-Za-z_][A-Za-z0-9_]*$/.test(options.symbol)) throw new Error('--symbol must be a C++ name');
  return options;
}

function listFiles(root) {
  const files = [];
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) walk(path);
      else if (entry.isFile()) files.push(path);
    }
  };
  walk(root);
  return files
    .map((path) => ({ path, key: '/' + relative(root, path).split(sep).join('/') }))
    .sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
}

const textKinds = /\.(html?|m?js|css|svg|txt|md|json|map)$/i;
const fontKinds = /\.(woff2?|ttf|otf)$/i;

function compress(key, bytes) {
  const mode = textKinds.test(key)
    ? constants.BROTLI_MODE_TEXT
    : fontKinds.test(key)
      ? constants.BROTLI_MODE_FONT
      : constants.BROTLI_MODE_GENERIC;
  return brotliCompressSync(bytes, {
    params: {
      [constants.BROTLI_PARAM_MODE]: mode,
      [constants.BROTLI_PARAM_QUALITY]: constants.BROTLI_MAX_QUALITY,
      [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length,
    },
  });
}

// The policy source of a script: "'sha256-" + Base64 of the digest + "'".
export function hashSource(bytes) {
  return `'sha256-${createHash('sha256').update(bytes).digest('base64')}'`;
}

// The text of every inline script of an HTML page: everything between the
// opening tag's ">" and "</script>", white space included, exactly as served.
export function inlineScripts(html) {
  const scripts = [];
  const pattern = /<script\b([^>]*)>([\s\S]*?)<\/script\s*>/gi;
  for (const match of html.matchAll(pattern)) {
    if (/(^|\s)src\s*=/i.test(match[1])) continue;
    scripts.push(match[2]);
  }
  return scripts;
}

function cString(text) {
  return JSON.stringify(text).replace(/\?/g, '\\?');
}

function byteArray(bytes) {
  const lines = [];
  for (let i = 0; i < bytes.length; i += 40) {
    lines.push(Array.from(bytes.subarray(i, i + 40)).join(','));
  }
  return lines.join(',\n');
}

function generate(files, symbol) {
  const out = [];
  out.push('// Generated at build time from the page build output. Do not edit.');
  out.push('#include "shell/asset_table.h"', '', 'namespace {', '');
  out.push('using morvek::shell::AssetEntry;');
  out.push('using morvek::shell::HashKind;');
  out.push('using morvek::shell::HashSource;');
  out.push('using morvek::shell::PageHashes;', '');

  files.forEach((file, i) => {
    out.push(`const unsigned char kBody${i}[] = {\n${byteArray(file.stored)}};`);
  });

  const fileIndex = buildPerfectHash(files.map((f) => f.key));
  out.push('', 'constexpr AssetEntry kEntries[] = {');
  for (const slot of fileIndex.slots) {
    if (slot < 0) {
      out.push('    {},');
    } else {
      const f = files[slot];
      out.push(`    {${cString(f.key)}, kBody${slot}, sizeof kBody${slot}, ${f.bytes.length}},`);
    }
  }
  out.push('};');
  out.push(`constexpr uint32_t kEntrySeeds[] = {${fileIndex.seeds.join(', ')}};`);

  const globalHashes = files.filter((f) => /\.m?js$/i.test(f.key)).map((f) => hashSource(f.bytes));
  out.push('', 'constexpr HashSource kGlobalHashes[] = {');
  for (const h of globalHashes) out.push(`    {HashKind::Script, ${cString(h)}},`);
  if (globalHashes.length === 0) out.push('    {HashKind::Script, ""},');
  out.push('};');

  const pages = files
    .filter((f) => /\.html?$/i.test(f.key))
    .map((f) => ({ key: f.key, hashes: inlineScripts(f.bytes.toString('utf8')).map((s) => hashSource(Buffer.from(s, 'utf8'))) }))
    .filter((p) => p.hashes.length > 0);
  pages.forEach((page, i) => {
    out.push(`constexpr HashSource kPageHashes${i}[] = {`);
    for (const h of page.hashes) out.push(`    {HashKind::Script, ${cString(h)}},`);
    out.push('};');
  });
  const pageIndex = buildPerfectHash(pages.map((p) => p.key));
  out.push('constexpr PageHashes kPages[] = {');
  for (const slot of pageIndex.slots) {
    if (slot < 0) out.push('    {},');
    else out.push(`    {${cString(pages[slot].key)}, kPageHashes${slot}},`);
  }
  if (pageIndex.slots.length === 0) out.push('    {},');
  out.push('};');
  out.push(`constexpr uint32_t kPageSeeds[] = {${pageIndex.seeds.length ? pageIndex.seeds.join(', ') : '0'}};`);

  out.push('', '}  // namespace', '', 'namespace morvek::shell::generated {', '');
  out.push(`const AssetTable& ${symbol}() {`);
  out.push('  static constexpr AssetTable table{');
  out.push('      kEntries,');
  out.push('      kEntrySeeds,');
  out.push(`      std::span<const HashSource>(kGlobalHashes, ${globalHashes.length}),`);
  out.push(`      std::span<const PageHashes>(kPages, ${pageIndex.slots.length}),`);
  out.push(`      std::span<const uint32_t>(kPageSeeds, ${pageIndex.seeds.length}),`);
  out.push('  };');
  out.push('  return table;');
  out.push('}', '', '}  // namespace morvek::shell::generated', '');
  return out.join('\n');
}

function main() {
  const options = parseArgs(process.argv.slice(2));
  const files = listFiles(options.input).map((f) => {
    const bytes = readFileSync(f.path);
    return { key: f.key, bytes, stored: compress(f.key, bytes) };
  });
  if (!files.some((f) => f.key === '/index.html')) {
    throw new Error(`${options.input} has no index.html`);
  }
  const text = generate(files, options.symbol);
  mkdirSync(dirname(options.output), { recursive: true });
  // Written beside and moved, so an interrupted build never leaves half a table.
  const temporary = `${options.output}.tmp`;
  writeFileSync(temporary, text);
  renameSync(temporary, options.output);
  const size = files.reduce((n, f) => n + f.bytes.length, 0);
  const stored = files.reduce((n, f) => n + f.stored.length, 0);
  console.log(`embed-page: ${files.length} files, ${size} bytes stored in ${stored}`);
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) main();
