import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { deferred } from '../testing/fakeBridge';
import { LEGAL_DOCUMENTS, lastUpdatedDate, legalDocumentsVersion } from './legalDocuments';
import { LegalDocuments } from './LegalDocuments';

describe('the legal documents', () => {
  it.each([
    ['eula', 'End-User License Agreement'],
    ['terms', 'Terms of Service'],
    ['privacy', 'Privacy Policy'],
  ])('%s opens with its title and the date line', (id, title) => {
    const document = LEGAL_DOCUMENTS.find((d) => d.id === id)!;
    expect(document.title).toBe(title);
    const [heading, blank, dateLine] = document.markdown.split('\n');
    expect([heading, blank, dateLine]).toEqual([
      `# ${title}`,
      '',
      '**Last Updated: November 23, 2026**',
    ]);
  });

  it('form the version text that an acceptance names', () => {
    expect(LEGAL_DOCUMENTS.map((d) => d.id)).toEqual(['eula', 'terms', 'privacy']);
    expect(legalDocumentsVersion()).toBe(
      'eula=November 23, 2026; terms=November 23, 2026; privacy=November 23, 2026',
    );
  });

  it.each([
    ['  **Last Updated: May 1, 2027**  \r\n', 'May 1, 2027'],
    ['**Last Updated: **', ''],
    ['**Last Updated:May 1, 2027**', ''],
    ['no date here', ''],
    ['x\n**Last Updated: A**\n**Last Updated: B**', 'A'],
  ])('the date of %j is %j', (text, date) => {
    expect(lastUpdatedDate(text)).toBe(date);
  });
});

describe('LegalDocuments', () => {
  it('shows the three documents, the first one open', () => {
    render(<LegalDocuments />);
    const tabs = screen.getAllByRole('tab').map((tab) => tab.textContent);
    expect(tabs).toEqual(['End-User License Agreement', 'Terms of Service', 'Privacy Policy']);
    expect(screen.getByRole('tablist', { name: 'Legal documents' })).toBeInTheDocument();
    expect(screen.getByRole('tab', { selected: true })).toHaveAttribute('id', 'legal-tab-eula');
    expect(
      screen.getByRole('heading', { level: 2, name: 'End-User License Agreement' }),
    ).toBeInTheDocument();
  });

  it('loads the notices when shown, with a loading text until they arrive', async () => {
    const notices = deferred<string>();
    render(<LegalDocuments withNotices headingLevel={5} loadNotices={() => notices.promise} />);
    await userEvent.click(screen.getByRole('tab', { name: 'Third-Party Notices' }));
    expect(screen.getByText('Loading…')).toBeInTheDocument();
    notices.resolve('# Third-Party Notices\n\n### react 19');
    expect(
      await screen.findByRole('heading', { level: 5, name: 'Third-Party Notices' }),
    ).toBeInTheDocument();
    expect(screen.getByRole('heading', { level: 7, name: 'react 19' })).toBeInTheDocument();
  });

  it('offers a copy on request when the notices cannot be loaded', async () => {
    render(<LegalDocuments withNotices loadNotices={() => Promise.reject(new Error('gone'))} />);
    await userEvent.click(screen.getByRole('tab', { name: 'Third-Party Notices' }));
    expect(
      await screen.findByText(/^The list could not be loaded\. A copy is available on request/),
    ).toBeInTheDocument();
    expect(screen.getByRole('heading', { name: 'Third-Party Notices' })).toBeInTheDocument();
  });

  it('drops notices that arrive after the viewer has gone', async () => {
    const notices = deferred<string>();
    const { unmount } = render(<LegalDocuments withNotices loadNotices={() => notices.promise} />);
    unmount();
    notices.resolve('# Late');
    await notices.promise;
    expect(screen.queryByText('Late')).not.toBeInTheDocument();
  });

  it('loads the notices once although the caller passes a new loader on each render', async () => {
    const notices = deferred<string>();
    const load = vi.fn(() => notices.promise);
    const { rerender } = render(<LegalDocuments withNotices loadNotices={() => load()} />);
    rerender(<LegalDocuments withNotices loadNotices={() => load()} />);
    rerender(<LegalDocuments withNotices loadNotices={() => load()} />);
    notices.resolve('# Third-Party Notices');
    await notices.promise;
    expect(load).toHaveBeenCalledTimes(1);
  });
});
