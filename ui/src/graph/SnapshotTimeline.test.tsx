import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { SnapshotTimeline, stripWidth, type TimelineSnapshot } from './SnapshotTimeline';

const T0 = Date.UTC(2026, 0, 1);

function snapshots(count: number): TimelineSnapshot[] {
  return Array.from({ length: count }, (_, i) => ({
    id: `s${String(i).padStart(6, '0')}`,
    timestamp: new Date(T0 + i * 60_000).toISOString(),
    message: `Snapshot ${i + 1}`,
    state: 'Active' as const,
  }));
}

/** Gives the scroller a width, as a laid-out window would. */
function scrollerWidth(width: number) {
  vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockImplementation(function (
    this: HTMLElement,
  ) {
    return this.getAttribute('role') === 'toolbar' ? width : 0;
  });
}

function Strip({
  items,
  selected = new Set<string>(),
  onSelect = () => {},
}: {
  items: TimelineSnapshot[];
  selected?: ReadonlySet<string>;
  onSelect?: (id: string) => void;
}) {
  return (
    <SnapshotTimeline
      snapshots={items}
      selectedNodeIds={selected}
      onSelectSnapshot={onSelect}
      formatTime={(timestamp) => timestamp.slice(11, 19)}
    />
  );
}

// Plain selectors: role queries over hundreds of renders are slow in jsdom.
// The roles and names themselves are checked once, below.
const toolbar = () => document.querySelector<HTMLElement>('[role="toolbar"]')!;
const ticks = () => [...toolbar().querySelectorAll<HTMLButtonElement>('button.timeline-tick')];
const drawnIndices = () =>
  ticks().map((tick) => Number(tick.getAttribute('aria-label')!.split(' ')[0]) - 1);
const tabStops = () => ticks().filter((tick) => tick.tabIndex === 0);

describe('the snapshot timeline', () => {
  it.each([
    [0, 960],
    [1000, 960],
    [280, 240],
    [50, 24],
  ])('a scroller %i px wide gives a strip of %i px', (scroller, strip) => {
    expect(stripWidth(scroller)).toBe(strip);
  });

  it('shows a notice and no tab stop when there is no snapshot', () => {
    render(<Strip items={[]} />);
    expect(screen.getByRole('toolbar', { name: 'Snapshot timeline' })).toBe(toolbar());
    expect(toolbar()).toHaveTextContent('No snapshots available');
    expect(ticks()).toHaveLength(0);
    expect(toolbar()).toHaveAccessibleDescription(/^Use Left and Right arrows/);
  });

  it('draws only the visible ticks and eight more, with the first visible as the tab stop', () => {
    scrollerWidth(1000);
    render(<Strip items={snapshots(1000)} />);
    expect(drawnIndices()).toEqual(Array.from({ length: 48 }, (_, i) => i));
    expect(tabStops().map((tick) => tick.getAttribute('data-snapshot-id'))).toEqual(['s000000']);
    expect(within(toolbar()).getAllByRole('button')[0]).toHaveAccessibleName(
      '1 of 1000: Snapshot 1 - 00:00:00',
    );
    expect(ticks()[0]).toHaveAttribute('title', '00:00:00');
  });

  it('keeps at most 60 ticks in the document for 20,000 snapshots, wherever it is scrolled', () => {
    scrollerWidth(1000);
    render(<Strip items={snapshots(20_000)} />);
    expect(ticks().length).toBeLessThanOrEqual(60);
    act(() => {
      toolbar().scrollLeft = 240_000;
      fireEvent.scroll(toolbar());
    });
    expect(ticks().length).toBeLessThanOrEqual(60);
    expect(drawnIndices()[0]).toBe(10_000 - 8);
    fireEvent.keyDown(ticks()[8]!, { key: 'End' });
    expect(ticks().length).toBeLessThanOrEqual(60);
    expect(document.activeElement).toHaveAttribute('data-snapshot-id', 's019999');
  });

  it('moves the focus with the keys, scrolling the target into view, never selecting', () => {
    scrollerWidth(280);
    const onSelect = vi.fn();
    render(<Strip items={snapshots(100)} onSelect={onSelect} />);
    const focused = () => Number(document.activeElement!.getAttribute('aria-label')!.split(' ')[0]);
    act(() => ticks()[0]!.focus());
    fireEvent.keyDown(document.activeElement!, { key: 'PageDown' });
    expect(focused()).toBe(11);
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowRight' });
    expect(focused()).toBe(12);
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowLeft' });
    fireEvent.keyDown(document.activeElement!, { key: 'PageUp' });
    expect(focused()).toBe(1);
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowLeft' });
    expect(focused()).toBe(1);
    fireEvent.keyDown(document.activeElement!, { key: 'End' });
    expect(focused()).toBe(100);
    // The last slot's right edge sits at the strip's right edge.
    expect(toolbar().scrollLeft).toBe(100 * 24 - 240);
    expect(tabStops()).toEqual([document.activeElement]);
    fireEvent.keyDown(document.activeElement!, { key: 'Home', ctrlKey: true });
    expect(focused()).toBe(100);
    expect(onSelect).not.toHaveBeenCalled();
    fireEvent.click(document.activeElement!);
    expect(onSelect).toHaveBeenCalledWith('s000099');
  });

  it('draws a selected archived snapshot as selected, at 40 per cent', () => {
    const items = snapshots(2);
    items[1] = { ...items[1]!, state: 'Archived' };
    render(<Strip items={items} selected={new Set(['s000001'])} />);
    const tick = ticks()[1]!;
    expect(tick).toHaveClass('timeline-tick', 'selected', 'archived');
    expect(tick).toHaveAttribute('aria-pressed', 'true');
    expect(tick.style.background).toBe('var(--color-primary)');
    expect(tick.style.opacity).toBe('0.4');
    expect(tick.style.width).toBe('12px');
  });

  it('orders equal times by id, and an empty note as "Snapshot"', () => {
    const at = new Date(T0).toISOString();
    render(
      <Strip
        items={[
          { id: 'b', timestamp: at, message: '', state: 'Active' },
          { id: 'a', timestamp: at, message: 'A', state: 'Active' },
        ]}
      />,
    );
    expect(ticks().map((tick) => tick.getAttribute('aria-label'))).toEqual([
      '1 of 2: A - 00:00:00',
      '2 of 2: Snapshot - 00:00:00',
    ]);
  });

  it('moves the focus to the first visible tick when the focused one goes away', () => {
    scrollerWidth(1000);
    function Filtered() {
      const [items, setItems] = useState(snapshots(5));
      return (
        <>
          <button type="button" onClick={() => setItems((all) => all.slice(0, 2))}>
            filter
          </button>
          <button type="button" onClick={() => setItems([])}>
            empty
          </button>
          <Strip items={items} />
        </>
      );
    }
    render(<Filtered />);
    act(() => ticks()[4]!.focus());
    act(() => screen.getByRole('button', { name: 'filter' }).click());
    expect(document.activeElement).toHaveAttribute('data-snapshot-id', 's000000');
    act(() => screen.getByRole('button', { name: 'empty' }).click());
    expect(toolbar()).toHaveFocus();
  });
});
