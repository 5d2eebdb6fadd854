import { fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import { DocumentViewer } from './DocumentViewer';

const DOCUMENTS = [
  { id: 'a', title: 'Alpha', markdown: '# Alpha text' },
  { id: 'b', title: 'Beta', markdown: '# Beta text' },
  { id: 'c', title: 'Gamma', markdown: '# Gamma text' },
];

function renderViewer(initialId?: string) {
  render(
    <DocumentViewer
      documents={DOCUMENTS}
      label="Help topics"
      idPrefix="help"
      initialId={initialId}
      height="20rem"
    />,
  );
  return screen.getByRole('tablist', { name: 'Help topics' });
}

const selectedTab = () => screen.getByRole('tab', { selected: true });

describe('DocumentViewer', () => {
  it('starts on the first document, or on the one asked for', () => {
    renderViewer();
    expect(selectedTab()).toHaveTextContent('Alpha');
    const panel = screen.getByRole('tabpanel', { name: 'Alpha' });
    expect(panel).toHaveAttribute('id', 'help-document');
    expect(panel).toHaveStyle({ height: '20rem' });
    expect(screen.getByRole('heading', { name: 'Alpha text' })).toBeInTheDocument();
  });

  it('opens on initialId and keeps only the selected tab in the tab order', () => {
    renderViewer('b');
    expect(selectedTab()).toHaveAttribute('id', 'help-tab-b');
    expect(screen.getByRole('tab', { name: 'Alpha' })).toHaveAttribute('tabindex', '-1');
    expect(selectedTab()).toHaveAttribute('tabindex', '0');
  });

  it('selects a tab on click', async () => {
    renderViewer();
    await userEvent.click(screen.getByRole('tab', { name: 'Gamma' }));
    expect(screen.getByRole('heading', { name: 'Gamma text' })).toBeInTheDocument();
  });

  it.each([
    ['a', 'ArrowRight', 'Beta'],
    ['c', 'ArrowRight', 'Alpha'],
    ['a', 'ArrowLeft', 'Gamma'],
    ['b', 'Home', 'Alpha'],
    ['a', 'End', 'Gamma'],
  ])('from %s, %s selects and focuses %s', (start, key, expected) => {
    const tablist = renderViewer(start);
    const prevented = !fireEvent.keyDown(selectedTab(), { key });
    expect(prevented).toBe(true);
    expect(selectedTab()).toHaveTextContent(expected);
    expect(selectedTab()).toHaveFocus();
    expect(tablist).toContainElement(selectedTab());
  });

  it('leaves other keys alone', () => {
    renderViewer();
    expect(fireEvent.keyDown(selectedTab(), { key: 'ArrowDown' })).toBe(true);
    expect(selectedTab()).toHaveTextContent('Alpha');
  });

  it('shows each newly selected document from its top', async () => {
    renderViewer();
    const panel = screen.getByRole('tabpanel');
    panel.scrollTop = 300;
    await userEvent.click(screen.getByRole('tab', { name: 'Beta' }));
    expect(screen.getByRole('tabpanel').scrollTop).toBe(0);
  });
});
