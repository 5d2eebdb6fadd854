// Which MORVEK this is, its diagnostics, where to get help, and the legal
// documents with the third-party notices.
import type { MouseEvent } from 'react';
import { hasBridge, openExternalLink } from '../bridge';
import { LegalDocuments, type NoticesLoader } from '../docs/LegalDocuments';
import { MAKER, PRODUCT_NAME } from '../product';
import { DiagnosticsPanel } from './DiagnosticsPanel';

export const ABOUT_LINKS: readonly { label: string; href: string }[] = [
  { label: 'Documentation', href: `${MAKER.website}/download#installation` },
  { label: 'Support', href: `${MAKER.website}/contact` },
  { label: 'Report an Issue', href: `${MAKER.website}/contact` },
];

function openLink(event: MouseEvent<HTMLAnchorElement>, href: string) {
  // Inside the desktop shell the system browser opens the address; in a plain
  // browser the link opens a new window by itself.
  if (!hasBridge()) return;
  event.preventDefault();
  openExternalLink(href).catch(() => {
    // Nothing here could show the failure; the link stays usable.
  });
}

export function AboutPanel({
  version,
  loadNotices,
}: {
  version: string;
  /** Where the notices text comes from; tests give their own. */
  loadNotices?: NoticesLoader;
}) {
  return (
    <>
      <h3 className="settings-heading">About {PRODUCT_NAME}</h3>
      <div className="card settings-card">
        <dl className="settings-figures">
          <dt>Version: </dt>
          <dd>
            <code className="settings-chip">{version}</code>
          </dd>
          <dt>Name: </dt>
          <dd>{PRODUCT_NAME}</dd>
          <dt>Description: </dt>
          <dd>Cell-level version control for spreadsheets</dd>
        </dl>
      </div>
      <DiagnosticsPanel />
      <section className="card settings-card" aria-labelledby="about-links-heading">
        <h4 id="about-links-heading">Links</h4>
        <ul className="settings-links">
          {ABOUT_LINKS.map((link) => (
            <li key={link.label}>
              <a
                href={link.href}
                target="_blank"
                rel="noopener noreferrer"
                referrerPolicy="no-referrer"
                onClick={(event) => openLink(event, link.href)}
              >
                {link.label}
              </a>
            </li>
          ))}
        </ul>
      </section>
      <section className="card settings-card" aria-labelledby="about-legal-heading">
        <h4 id="about-legal-heading">Legal documents</h4>
        <LegalDocuments
          height="24rem"
          headingLevel={5}
          withNotices
          {...(loadNotices ? { loadNotices } : {})}
        />
      </section>
    </>
  );
}
