// The legal documents, read at build time from the same Markdown files that
// the native side embeds, so both carry identical texts and the same version.
import eula from '../../../legal/eula.md?raw';
import privacy from '../../../legal/privacy.md?raw';
import terms from '../../../legal/terms.md?raw';
import type { ViewerDocument } from './DocumentViewer';

export const LEGAL_DOCUMENTS: readonly ViewerDocument[] = [
  { id: 'eula', title: 'End-User License Agreement', markdown: eula },
  { id: 'terms', title: 'Terms of Service', markdown: terms },
  { id: 'privacy', title: 'Privacy Policy', markdown: privacy },
];

const OPEN = '**Last Updated: ';
const CLOSE = '**';

/** The date of a document's first "**Last Updated: <date>**" line, or "". */
export function lastUpdatedDate(markdown: string): string {
  for (const raw of markdown.split('\n')) {
    const line = raw.replace(/\r$/, '').trim();
    if (line.length >= 18 && line.startsWith(OPEN) && line.endsWith(CLOSE)) {
      return line.slice(OPEN.length, line.length - CLOSE.length);
    }
  }
  return '';
}

/** The version text that an acceptance names: "eula=<date>; terms=<date>; privacy=<date>". */
export function legalDocumentsVersion(): string {
  return LEGAL_DOCUMENTS.map((d) => `${d.id}=${lastUpdatedDate(d.markdown)}`).join('; ');
}
