// The licence notices of the open-source packages that the page ships, as a
// Markdown text in a module of its own, loaded only where it is shown.
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import type { Plugin } from 'vite';

export const NOTICES_MODULE_ID = 'virtual:third-party-notices';
const RESOLVED_ID = `\0${NOTICES_MODULE_ID}`;

export interface PackageNotice {
  name: string;
  version: string;
  license: string;
  source: string | null;
  licenceTexts: string[];
}

/** A fence longer than any line of backquotes alone inside `text`. */
function fenceFor(text: string): string {
  let longest = 2;
  for (const line of text.split(/\r?\n/)) {
    const trimmed = line.trim();
    if (/^`+$/.test(trimmed)) longest = Math.max(longest, trimmed.length);
  }
  return '`'.repeat(longest + 1);
}

export function buildNoticesMarkdown(packages: PackageNotice[]): string {
  const sorted = [...packages].sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
  const lines = [
    '# Third-Party Notices',
    '',
    'The MORVEK window is built with the open-source components listed below. Each is used under the licence named with it; the licence texts follow the list.',
    '',
  ];
  const texts = new Map<string, { license: string; users: string[] }>();
  for (const pkg of sorted) {
    lines.push(`### ${pkg.name} ${pkg.version}`, '');
    lines.push(`Licence: ${pkg.license}.` + (pkg.source ? ` Source: ${pkg.source}` : ''), '');
    for (const raw of pkg.licenceTexts) {
      const text = raw.replace(/\r\n/g, '\n').trim();
      const entry = texts.get(text) ?? { license: pkg.license, users: [] };
      entry.users.push(pkg.name);
      texts.set(text, entry);
    }
  }
  for (const [text, { license, users }] of texts) {
    const fence = fenceFor(text);
    lines.push(`### Licence text: ${license} (${users.join(', ')})`, '', fence, text, fence, '');
  }
  return lines.join('\n');
}

function sourceOf(manifest: Record<string, unknown>): string | null {
  const repository = manifest.repository;
  const url =
    typeof repository === 'string'
      ? repository
      : repository !== null && typeof repository === 'object' && 'url' in repository
        ? String(repository.url)
        : typeof manifest.homepage === 'string'
          ? manifest.homepage
          : null;
  if (url === null) return null;
  const cleaned = url.replace(/^git\+/, '').replace(/\.git$/, '');
  if (/^https?:\/\//.test(cleaned)) return cleaned;
  if (/^[\w.-]+\/[\w.-]+$/.test(cleaned)) return `https://github.com/${cleaned}`;
  return null;
}

/** Declarations-only packages add nothing to the built page. */
function shipsCode(name: string, manifest: Record<string, unknown>): boolean {
  if (name.startsWith('@types/')) return false;
  return Boolean(manifest.main || manifest.module || manifest.exports);
}

/**
 * Packages published without a licence file of their own, and the shipped
 * package whose licence file covers them (both are built from one source
 * tree under one licence).
 */
const LICENCE_FILE_FROM: Readonly<Record<string, string>> = {
  'react-compiler-runtime': 'react',
};

function licenceFiles(dir: string): string[] {
  if (!existsSync(dir)) return [];
  return readdirSync(dir)
    .filter((file) => /^(licen[cs]e|copying|notice)(\b|[.-]|$)/i.test(file))
    .sort()
    .map((file) => readFileSync(path.join(dir, file), 'utf8'));
}

/** The packages that the lockfile installs for the page itself (not for building or testing). */
export function collectPackageNotices(root: string): PackageNotice[] {
  const lock = JSON.parse(readFileSync(path.join(root, 'package-lock.json'), 'utf8')) as {
    packages: Record<string, { dev?: boolean }>;
  };
  const notices: PackageNotice[] = [];
  for (const [location, entry] of Object.entries(lock.packages)) {
    if (location === '' || entry.dev) continue;
    const dir = path.join(root, location);
    if (!existsSync(path.join(dir, 'package.json'))) continue;
    const manifest = JSON.parse(readFileSync(path.join(dir, 'package.json'), 'utf8')) as Record<
      string,
      unknown
    >;
    const name = String(manifest.name);
    if (!shipsCode(name, manifest)) continue;
    let licenceTexts = licenceFiles(dir);
    const coveredBy = LICENCE_FILE_FROM[name];
    if (licenceTexts.length === 0 && coveredBy !== undefined) {
      licenceTexts = licenceFiles(path.join(root, 'node_modules', coveredBy));
    }
    notices.push({
      name,
      version: String(manifest.version),
      license: typeof manifest.license === 'string' ? manifest.license : 'see licence text',
      source: sourceOf(manifest),
      licenceTexts,
    });
  }
  return notices;
}

export function thirdPartyNotices(): Plugin {
  let root = process.cwd();
  return {
    name: 'morvek:third-party-notices',
    configResolved(config) {
      root = config.root;
    },
    resolveId(id) {
      return id === NOTICES_MODULE_ID ? RESOLVED_ID : null;
    },
    load(id) {
      if (id !== RESOLVED_ID) return null;
      this.addWatchFile(path.join(root, 'package-lock.json'));
      const markdown = buildNoticesMarkdown(collectPackageNotices(root));
      return `export default ${JSON.stringify(markdown)};`;
    },
  };
}
