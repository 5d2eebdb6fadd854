import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import { installFakeBridge } from '../testing/fakeBridge';
import { MarkdownView } from './MarkdownView';

describe('MarkdownView', () => {
  it('shifts headings by the heading level, past 6 as marked paragraphs', () => {
    render(
      <MarkdownView headingLevel={4} source={'# One\n## Two\n### Three\n#### Four\n###### Six'} />,
    );
    expect(screen.getByRole('heading', { name: 'One' }).tagName).toBe('H4');
    expect(screen.getByRole('heading', { name: 'Two' }).tagName).toBe('H5');
    expect(screen.getByRole('heading', { name: 'Three' }).tagName).toBe('H6');
    const four = screen.getByRole('heading', { name: 'Four' });
    expect(four.tagName).toBe('P');
    expect(four).toHaveAttribute('aria-level', '7');
    expect(screen.getByRole('heading', { name: 'Six' })).toHaveAttribute('aria-level', '9');
  });

  it('starts at level 2 by default and renders the date line in bold', () => {
    render(<MarkdownView source={'# Privacy Policy\n\n**Last Updated: November 23, 2026**'} />);
    expect(screen.getByRole('heading', { level: 2, name: 'Privacy Policy' })).toBeInTheDocument();
    expect(screen.getByText('Last Updated: November 23, 2026').tagName).toBe('STRONG');
  });

  it('renders lists, rules, inline code and verbatim blocks', () => {
    const { container } = render(
      <MarkdownView source={'1. a\n2. b\n\n- c\n\n---\n\nUse `Ctrl+S`.\n\n```\n  raw\n```'} />,
    );
    expect(container.querySelector('ol')?.textContent).toBe('ab');
    expect(container.querySelector('ul')?.textContent).toBe('c');
    expect(container.querySelector('hr')).not.toBeNull();
    expect(screen.getByText('Ctrl+S').tagName).toBe('CODE');
    expect(container.querySelector('pre')?.textContent).toBe('  raw');
  });

  it('shows markup inside the text as text', () => {
    const hostile = '<img src=x onerror="alert(1)"> & <script>alert(2)</script>';
    const { container } = render(<MarkdownView source={`# ${hostile}\n\n${hostile}`} />);
    expect(container.querySelector('img, script')).toBeNull();
    expect(screen.getAllByText(hostile)).toHaveLength(2);
  });

  it('opens links in a new window without opener or referrer', () => {
    render(<MarkdownView source="[Support](https://morvek.example/contact)" />);
    const link = screen.getByRole('link', { name: 'Support' });
    expect(link).toHaveAttribute('href', 'https://morvek.example/contact');
    expect(link).toHaveAttribute('target', '_blank');
    expect(link).toHaveAttribute('rel', 'noopener noreferrer');
  });

  it('asks the desktop shell to open a link in the system browser', async () => {
    const bridge = installFakeBridge({ 'plugin:shell|open': () => null });
    render(<MarkdownView source="[Support](https://morvek.example/contact)" />);
    await userEvent.click(screen.getByRole('link', { name: 'Support' }));
    expect(bridge.callsOf('plugin:shell|open')).toEqual([
      { path: 'https://morvek.example/contact' },
    ]);
  });
});
