import { render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import { KeysDisplay } from './KeysDisplay';
import { ShortcutOverlay } from './ShortcutOverlay';
import { SHORTCUT_CATEGORIES, SHORTCUT_COLUMNS, SHORTCUT_TABLE } from './shortcutTable';

function Overlay({
  isOpen = true,
  columns = SHORTCUT_COLUMNS,
}: {
  isOpen?: boolean;
  columns?: string[][] | null;
}) {
  return (
    <ShortcutOverlay
      entries={SHORTCUT_TABLE}
      categories={SHORTCUT_CATEGORIES}
      columns={columns ?? undefined}
      isOpen={isOpen}
      onClose={() => {}}
    />
  );
}

const groupHeadings = () =>
  screen.queryAllByRole('heading', { level: 4 }).map((heading) => heading.textContent);

const rowLabels = () =>
  screen.queryAllByRole('listitem').map((row) => row.firstElementChild?.textContent ?? '');

describe('ShortcutOverlay', () => {
  it('shows every category in order, in a wide dialog', () => {
    render(<Overlay />);
    const dialog = screen.getByRole('dialog', { name: 'Keyboard Shortcuts' });
    expect(dialog).toHaveClass('modal-content-lg');
    expect(groupHeadings()).toEqual([...SHORTCUT_CATEGORIES]);
    expect(rowLabels()).toHaveLength(SHORTCUT_TABLE.length);
    expect(screen.getByRole('searchbox', { name: 'Search shortcuts' })).toHaveFocus();
  });

  it('is a narrow dialog without columns', () => {
    render(<Overlay columns={null} />);
    expect(screen.getByRole('dialog')).not.toHaveClass('modal-content-lg');
  });

  it('filters by label, keys or category, ignoring case', async () => {
    const user = userEvent.setup();
    render(<Overlay />);
    await user.type(screen.getByRole('searchbox'), 'TAB');
    expect(rowLabels()).toEqual([
      'Next tab',
      'Previous tab',
      'General tab',
      'Files tab',
      'Storage tab',
      'About tab',
    ]);
    await user.clear(screen.getByRole('searchbox'));
    await user.type(screen.getByRole('searchbox'), 'page up');
    expect(rowLabels()).toEqual([]);
    await user.clear(screen.getByRole('searchbox'));
    await user.type(screen.getByRole('searchbox'), 'pageup');
    expect(rowLabels()).toEqual(['Previous tab', 'Next / previous screen of rows']);
    await user.clear(screen.getByRole('searchbox'));
    await user.type(screen.getByRole('searchbox'), 'view');
    expect(groupHeadings()).toEqual(['View']);
  });

  it('says so when nothing matches, and starts afresh when opened again', async () => {
    const user = userEvent.setup();
    const { rerender } = render(<Overlay />);
    await user.type(screen.getByRole('searchbox'), 'zzz');
    expect(screen.getByText('No shortcuts match your search.')).toBeInTheDocument();
    rerender(<Overlay isOpen={false} />);
    rerender(<Overlay />);
    expect(screen.getByRole('searchbox')).toHaveValue('');
    expect(rowLabels()).toHaveLength(SHORTCUT_TABLE.length);
  });

  it('puts categories that no column names into the last column', () => {
    render(<Overlay columns={[['Navigation'], ['General']]} />);
    expect(groupHeadings()).toEqual([
      'Navigation',
      'General',
      'Snapshots',
      'List',
      'View',
      'Settings',
    ]);
  });
});

describe('KeysDisplay', () => {
  const caps = (container: HTMLElement) =>
    Array.from(container.querySelectorAll('kbd')).map((cap) => cap.textContent);

  it.each([
    [
      'Ctrl+PageUp / Ctrl+Shift+Tab',
      ['Ctrl', 'Page Up', 'Ctrl', 'Shift', 'Tab'],
      'Ctrl+Page Up/Ctrl+Shift+Tab',
    ],
    ['G then D', ['G', 'D'], 'GthenD'],
    ['ArrowDown / J', ['↓', 'J'], '↓/J'],
    ['Alt+ArrowRight', ['Alt', '→'], 'Alt+→'],
    ['PageDown / PageUp', ['Page Down', 'Page Up'], 'Page Down/Page Up'],
    ['?', ['?'], '?'],
    ['F1', ['F1'], 'F1'],
  ])('draws %s as key caps', (keys, expectedCaps, text) => {
    const { container } = render(<KeysDisplay keys={keys} />);
    expect(caps(container)).toEqual(expectedCaps);
    expect(container.textContent).toBe(text);
  });

  // The characters the fixed-width face of the key caps carries (its latin
  // subset); anything else would be drawn by a fallback font, at another size.
  const inKeyFace = (char: string) => {
    const code = char.codePointAt(0)!;
    return (
      code <= 0xff ||
      [
        0x131, 0x152, 0x153, 0x2bb, 0x2bc, 0x2c6, 0x2da, 0x2dc, 0x20ac, 0x2122, 0x2191, 0x2193,
      ].includes(code) ||
      (code >= 0x2000 && code <= 0x206f) ||
      [0x2212, 0x2215].includes(code)
    );
  };

  it('draws every key cap of the table in glyphs of the key face, or as a drawing', () => {
    const { container } = render(
      <>
        {SHORTCUT_TABLE.map((entry) => (
          <KeysDisplay key={entry.id} keys={entry.keys} />
        ))}
      </>,
    );
    for (const cap of Array.from(container.querySelectorAll('kbd'))) {
      const shown = Array.from(cap.childNodes)
        .filter((node) => !(node instanceof HTMLElement && node.hasAttribute('data-cap-text')))
        .map((node) => node.textContent ?? '')
        .join('');
      expect(
        [...shown].filter((char) => !inKeyFace(char)),
        cap.textContent ?? '',
      ).toEqual([]);
    }
  });

  it('draws the four arrows as one shape turned four ways', () => {
    const { container } = render(
      <KeysDisplay keys="ArrowUp / ArrowRight / ArrowDown / ArrowLeft" />,
    );
    const caps = Array.from(container.querySelectorAll('kbd'));
    expect(caps.map((cap) => cap.textContent)).toEqual(['↑', '→', '↓', '←']);
    const drawings = caps.map((cap) => cap.querySelector('svg'));
    expect(drawings.map((svg) => svg?.getAttribute('data-arrow-turn'))).toEqual([
      '0',
      '90',
      '180',
      '270',
    ]);
    const shapes = new Set(drawings.map((svg) => svg?.querySelector('path')?.getAttribute('d')));
    expect(shapes.size).toBe(1);
  });

  it('marks the highlighted entry', () => {
    render(
      <ShortcutOverlay
        entries={SHORTCUT_TABLE}
        categories={SHORTCUT_CATEGORIES}
        isOpen
        onClose={() => {}}
        highlightedId="open-help"
      />,
    );
    const row = screen.getByText('Open help').closest('li')!;
    expect(row).toHaveAttribute('data-highlighted', 'true');
    expect(within(row).getByText('F1')).toBeInTheDocument();
  });
});
