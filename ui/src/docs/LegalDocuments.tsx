import { useEffect, useState } from 'react';
import { MAKER } from '../product';
import { DocumentViewer, type ViewerDocument } from './DocumentViewer';
import { LEGAL_DOCUMENTS } from './legalDocuments';

export type NoticesLoader = () => Promise<string>;

// The notices are large, so they live in a separate part of the page that is
// loaded only when a viewer that shows them appears.
const loadBundledNotices: NoticesLoader = () =>
  import('virtual:third-party-notices').then((module) => module.default);

export const NOTICES_FALLBACK =
  '# Third-Party Notices\n\n' +
  'The list could not be loaded. ' +
  `A copy is available on request from ${MAKER.name} support at ${MAKER.supportEmail}.`;

export interface LegalDocumentsProps {
  height?: string;
  headingLevel?: number;
  withNotices?: boolean;
  /** Where the notices text comes from; tests give their own. */
  loadNotices?: NoticesLoader;
}

export function LegalDocuments({
  height,
  headingLevel,
  withNotices = false,
  loadNotices = loadBundledNotices,
}: LegalDocumentsProps) {
  const [notices, setNotices] = useState<string | null>(null);
  // The first loader is kept for the life of the viewer: a caller that passes
  // a new function on each render must not start a new load each time.
  const [loader] = useState(() => loadNotices);

  useEffect(() => {
    if (!withNotices) return;
    let shown = true;
    loader().then(
      (text) => {
        if (shown) setNotices(text);
      },
      () => {
        if (shown) setNotices(NOTICES_FALLBACK);
      },
    );
    return () => {
      shown = false;
    };
  }, [withNotices, loader]);

  const documents: ViewerDocument[] = withNotices
    ? [
        ...LEGAL_DOCUMENTS,
        { id: 'notices', title: 'Third-Party Notices', markdown: notices ?? 'Loading…' },
      ]
    : [...LEGAL_DOCUMENTS];

  return (
    <DocumentViewer
      documents={documents}
      label="Legal documents"
      idPrefix="legal"
      height={height}
      headingLevel={headingLevel}
    />
  );
}
