// A strip of ticks, one per snapshot in time order, below a graph. Only the
// ticks in and near the visible part exist in the document, so a history of
// twenty thousand snapshots costs what a history of twenty does; one tick is
// the strip's single tab stop, and the arrow keys move it.
import {
  useCallback,
  useId,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent,
} from 'react';
import clsx from 'clsx';
import type { GraphNodeData } from '../history/historyModel';

export const SLOT_WIDTH = 24;
export const OVERSCAN = 8;
/** The scroller's horizontal padding: 16 px left, 24 px right. */
const STRIP_PADDING = 40;
const UNMEASURED_WIDTH = 960;
const DESCRIPTION =
  'Use Left and Right arrows to navigate snapshots, Home and End for the first and last, Page Up and Page Down to move a screen. Press Enter or Space to select.';

export type TimelineSnapshot = Pick<GraphNodeData, 'id' | 'timestamp' | 'message' | 'state'>;

export interface SnapshotTimelineProps {
  snapshots: readonly TimelineSnapshot[];
  selectedNodeIds: ReadonlySet<string>;
  onSelectSnapshot: (id: string) => void;
  formatTime: (timestamp: string) => string;
}

/** The strip's width for a scroller of the given width. */
export function stripWidth(scrollerWidth: number): number {
  if (scrollerWidth === 0) return UNMEASURED_WIDTH;
  return Math.max(SLOT_WIDTH, scrollerWidth - STRIP_PADDING);
}

function timeOf(timestamp: string): number {
  const ms = Date.parse(timestamp);
  return Number.isNaN(ms) ? 0 : ms;
}

function inTimeOrder(snapshots: readonly TimelineSnapshot[]): TimelineSnapshot[] {
  return snapshots
    .map((snapshot) => ({ snapshot, time: timeOf(snapshot.timestamp) }))
    .sort(
      (a, b) =>
        a.time - b.time ||
        (a.snapshot.id < b.snapshot.id ? -1 : a.snapshot.id > b.snapshot.id ? 1 : 0),
    )
    .map((entry) => entry.snapshot);
}

const KEY_TARGETS: Record<string, (index: number, count: number, screen: number) => number> = {
  ArrowLeft: (i) => i - 1,
  ArrowRight: (i) => i + 1,
  Home: () => 0,
  End: (_i, count) => count - 1,
  PageUp: (i, _count, screen) => i - screen,
  PageDown: (i, _count, screen) => i + screen,
};

export function SnapshotTimeline({
  snapshots,
  selectedNodeIds,
  onSelectSnapshot,
  formatTime,
}: SnapshotTimelineProps) {
  const scroller = useRef<HTMLDivElement>(null);
  const descriptionId = useId();
  const [width, setWidth] = useState(UNMEASURED_WIDTH);
  const [scroll, setScroll] = useState(0);
  const [focusedId, setFocusedId] = useState<string | null>(null);
  const [focusInside, setFocusInside] = useState(false);
  const pendingFocus = useRef<string | null>(null);
  const lastWidth = useRef(width);

  const order = useMemo(() => inTimeOrder(snapshots), [snapshots]);
  const indexOf = useMemo(() => new Map(order.map((item, index) => [item.id, index])), [order]);
  const count = order.length;

  const largestScroll = Math.max(0, count * SLOT_WIDTH - width);
  const effectiveScroll = Math.min(scroll, largestScroll);
  const firstVisible =
    count === 0 ? 0 : Math.min(Math.floor(effectiveScroll / SLOT_WIDTH), count - 1);
  const visibleEnd = Math.ceil((effectiveScroll + width) / SLOT_WIDTH);
  const drawStart = Math.max(0, firstVisible - OVERSCAN);
  const drawEnd = Math.min(count, visibleEnd + OVERSCAN);
  const focusedIndex = focusedId === null ? undefined : indexOf.get(focusedId);
  const tabStop =
    focusedIndex !== undefined && focusedIndex >= firstVisible && focusedIndex < visibleEnd
      ? focusedIndex
      : firstVisible;

  const drawn: number[] = [];
  for (let index = drawStart; index < drawEnd; index += 1) drawn.push(index);
  if (
    focusInside &&
    focusedIndex !== undefined &&
    (focusedIndex < drawStart || focusedIndex >= drawEnd)
  ) {
    drawn.push(focusedIndex);
    drawn.sort((a, b) => a - b);
  }

  const scrollToShow = useCallback(
    (index: number, from: number, stripWide: number, largest: number) => {
      const left = index * SLOT_WIDTH;
      const right = left + SLOT_WIDTH;
      let next = from;
      if (left < from) next = left;
      else if (right > from + stripWide) next = right - stripWide;
      return Math.min(Math.max(0, next), largest);
    },
    [],
  );

  const moveScroller = useCallback((position: number) => {
    setScroll(position);
    if (scroller.current !== null) scroller.current.scrollLeft = position;
  }, []);

  useLayoutEffect(() => {
    const element = scroller.current;
    if (element === null) return;
    const measure = () => setWidth(stripWidth(element.clientWidth));
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  useLayoutEffect(() => {
    const widthChanged = lastWidth.current !== width;
    lastWidth.current = width;
    if (widthChanged && focusInside && focusedIndex !== undefined) {
      const next = scrollToShow(focusedIndex, effectiveScroll, width, largestScroll);
      if (next !== scroll) moveScroller(next);
    } else if (scroll > largestScroll) {
      moveScroller(largestScroll);
    }
    if (focusInside && focusedId !== null && focusedIndex === undefined) {
      if (count > 0) {
        pendingFocus.current = order[firstVisible]!.id;
      } else {
        setFocusedId(null);
        scroller.current?.focus({ preventScroll: true });
      }
    }
    const pending = pendingFocus.current;
    if (pending !== null) {
      const tick = scroller.current?.querySelector<HTMLElement>(
        `[data-snapshot-id="${CSS.escape(pending)}"]`,
      );
      if (tick !== null && tick !== undefined) {
        pendingFocus.current = null;
        tick.focus({ preventScroll: true });
      }
    }
  }, [
    width,
    focusInside,
    focusedIndex,
    focusedId,
    scroll,
    effectiveScroll,
    largestScroll,
    count,
    order,
    firstVisible,
    scrollToShow,
    moveScroller,
  ]);

  const onTickKeyDown = (event: KeyboardEvent<HTMLButtonElement>, index: number) => {
    if (event.altKey || event.ctrlKey || event.metaKey) return;
    const rule = KEY_TARGETS[event.key];
    if (rule === undefined) return;
    event.preventDefault();
    const screen = Math.max(1, Math.floor(width / SLOT_WIDTH));
    const target = Math.min(Math.max(rule(index, count, screen), 0), count - 1);
    const next = scrollToShow(target, effectiveScroll, width, largestScroll);
    const id = order[target]!.id;
    setFocusedId(id);
    pendingFocus.current = id;
    moveScroller(next);
  };

  return (
    <div
      ref={scroller}
      role="toolbar"
      aria-label="Snapshot timeline"
      aria-describedby={descriptionId}
      tabIndex={-1}
      className="timeline-scrubber overflow-x-auto"
      onScroll={(event) => setScroll(event.currentTarget.scrollLeft)}
      onBlur={(event) => {
        const next = event.relatedTarget as Node | null;
        if (next === null || !event.currentTarget.contains(next)) setFocusInside(false);
      }}
      style={{
        overflowX: 'auto',
        overflowY: 'hidden',
        padding: '12px 24px 12px 16px',
        background: 'var(--color-bg-secondary)',
      }}
    >
      <span id={descriptionId} className="visually-hidden">
        {DESCRIPTION}
      </span>
      {/* The track keeps its height and the full width when there is no
          snapshot, so the bar does not change its size with the filters. */}
      <div
        style={{ position: 'relative', height: 36, width: count * SLOT_WIDTH, minWidth: '100%' }}
      >
        {count === 0 && (
          <p
            style={{
              margin: 0,
              lineHeight: '36px',
              fontSize: '0.8125rem',
              color: 'var(--color-text-secondary)',
            }}
          >
            No snapshots available
          </p>
        )}
        {drawn.map((index) => {
          const snapshot = order[index]!;
          const selected = selectedNodeIds.has(snapshot.id);
          const archived = snapshot.state === 'Archived';
          const time = formatTime(snapshot.timestamp);
          return (
            <button
              key={snapshot.id}
              type="button"
              className={clsx('timeline-tick', selected && 'selected', archived && 'archived')}
              data-snapshot-id={snapshot.id}
              aria-pressed={selected}
              tabIndex={index === tabStop ? 0 : -1}
              aria-label={`${index + 1} of ${count}: ${snapshot.message || 'Snapshot'} - ${time}`}
              title={time}
              onClick={() => onSelectSnapshot(snapshot.id)}
              onFocus={() => {
                setFocusedId(snapshot.id);
                setFocusInside(true);
              }}
              onKeyDown={(event) => onTickKeyDown(event, index)}
              style={{
                position: 'absolute',
                left: index * SLOT_WIDTH + 6,
                top: selected ? 2 : 6,
                width: selected ? 12 : 8,
                height: selected ? 32 : 24,
                padding: 0,
                border: 'none',
                borderRadius: 4,
                cursor: 'pointer',
                background: selected
                  ? 'var(--color-primary)'
                  : archived
                    ? 'var(--color-text-tertiary)'
                    : 'var(--color-text-secondary)',
                opacity: archived ? 0.4 : 1,
              }}
            />
          );
        })}
      </div>
    </div>
  );
}
