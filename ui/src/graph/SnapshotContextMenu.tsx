// The menu of one snapshot card: what can be done with that snapshot, opened
// at the pointer or from the keyboard, operable by keyboard alone, kept inside
// the window, and giving the focus back to where it came from. Keys typed in
// it stay in it: none reaches the page's shortcuts.
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type KeyboardEvent,
} from 'react';
import clsx from 'clsx';
import type { GraphNodeData } from '../history/historyModel';

type MenuNode = Pick<GraphNodeData, 'id' | 'message' | 'state'>;
type NodeAction = (node: MenuNode) => void;

export interface SnapshotContextMenuProps {
  node: MenuNode;
  position: { x: number; y: number };
  returnFocus: HTMLElement | null;
  fallbackFocus: HTMLElement | null;
  onClose: () => void;
  onCompare?: NodeAction;
  onFork?: NodeAction;
  onRevert?: NodeAction;
  onArchive?: NodeAction;
  onUnarchive?: NodeAction;
  onDelete?: NodeAction;
  actionsDisabled?: boolean;
}

interface Entry {
  label: string;
  action: NodeAction | undefined;
  enabled: boolean;
  danger?: boolean;
}

const MENU_WIDTH = 200;
const EDGE = 8;

export function SnapshotContextMenu(props: SnapshotContextMenuProps) {
  const { node, position, returnFocus, fallbackFocus, onClose, actionsDisabled = false } = props;
  const menu = useRef<HTMLDivElement>(null);
  const closed = useRef(false);
  const [shownAt, setShownAt] = useState(position);
  const [restoreTo] = useState<HTMLElement | null>(
    () => returnFocus ?? (document.activeElement as HTMLElement | null),
  );
  const latest = useRef({ restoreTo, fallbackFocus, onClose });
  useLayoutEffect(() => {
    latest.current = { restoreTo, fallbackFocus, onClose };
  });

  const entries: Entry[] =
    node.state === 'Archived'
      ? [
          { label: 'Unarchive', action: props.onUnarchive, enabled: !actionsDisabled },
          {
            label: 'Delete from history',
            action: props.onDelete,
            enabled: !actionsDisabled,
            danger: true,
          },
        ]
      : [
          { label: 'Compare', action: props.onCompare, enabled: true },
          { label: 'Fork from here', action: props.onFork, enabled: !actionsDisabled },
          { label: 'Revert to this', action: props.onRevert, enabled: !actionsDisabled },
          { label: 'Archive', action: props.onArchive, enabled: !actionsDisabled },
        ];

  const restoreFocus = useCallback(() => {
    const { restoreTo: target, fallbackFocus: fallback } = latest.current;
    if (target !== null && target.isConnected) target.focus({ preventScroll: true });
    else if (fallback !== null && fallback.isConnected) fallback.focus({ preventScroll: true });
  }, []);

  const close = useCallback(
    (withFocus: boolean) => {
      if (closed.current) return;
      closed.current = true;
      if (withFocus) restoreFocus();
      latest.current.onClose();
    },
    [restoreFocus],
  );

  const items = () => [...(menu.current?.querySelectorAll<HTMLElement>('[role="menuitem"]') ?? [])];

  // Place inside the window once the size is known, again whenever the given
  // point or the node's state changes, and put the focus on the first entry.
  useLayoutEffect(() => {
    const element = menu.current;
    if (element === null) return;
    const width = element.offsetWidth || MENU_WIDTH;
    const height = element.offsetHeight;
    setShownAt({
      x: Math.max(EDGE, Math.min(position.x, window.innerWidth - width - EDGE)),
      y: Math.max(EDGE, Math.min(position.y, window.innerHeight - height - EDGE)),
    });
    if (!element.contains(document.activeElement)) {
      element.querySelector<HTMLElement>('[role="menuitem"]')?.focus({ preventScroll: true });
    }
  }, [position.x, position.y, node.state]);

  // Any interaction outside closes the menu; resizing the window too, but
  // then the focus goes back to where the menu came from.
  useEffect(() => {
    const outside = (event: Event) => {
      const target = event.target as Node | null;
      if (target !== null && menu.current?.contains(target)) return;
      close(false);
    };
    const resized = () => close(true);
    document.addEventListener('pointerdown', outside, true);
    document.addEventListener('focusin', outside, true);
    document.addEventListener('scroll', outside, true);
    window.addEventListener('resize', resized);
    return () => {
      document.removeEventListener('pointerdown', outside, true);
      document.removeEventListener('focusin', outside, true);
      document.removeEventListener('scroll', outside, true);
      window.removeEventListener('resize', resized);
    };
  }, [close]);

  // Gone for any reason with the focus inside it or lost to the page body:
  // the focus goes back rather than staying lost.
  useEffect(() => {
    const element = menu.current;
    return () => {
      const active = document.activeElement;
      const lost =
        active === null ||
        active === document.body ||
        (element !== null && (element.contains(active) || !active.isConnected));
      if (lost) restoreFocus();
    };
  }, [restoreFocus]);

  const choose = (entry: Entry) => {
    if (!entry.enabled || entry.action === undefined) return;
    close(true);
    entry.action(node);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    event.stopPropagation();
    const list = items();
    const at = list.indexOf(document.activeElement as HTMLElement);
    let next: number | null = null;
    if (event.key === 'Escape') {
      event.preventDefault();
      close(true);
      return;
    }
    if (event.key === 'Tab') {
      close(true);
      return;
    }
    if (event.key === 'ArrowDown') next = (at + 1) % list.length;
    else if (event.key === 'ArrowUp') next = (at - 1 + list.length) % list.length;
    else if (event.key === 'Home') next = 0;
    else if (event.key === 'End') next = list.length - 1;
    else if (/^[a-z]$/i.test(event.key) && !event.ctrlKey && !event.altKey && !event.metaKey) {
      const letter = event.key.toLowerCase();
      for (let step = 1; step <= list.length; step += 1) {
        const candidate = (at + step + list.length) % list.length;
        if ((list[candidate]!.textContent ?? '').toLowerCase().startsWith(letter)) {
          next = candidate;
          break;
        }
      }
    }
    if (next === null) return;
    event.preventDefault();
    list[next]?.focus({ preventScroll: true });
  };

  return (
    <div
      ref={menu}
      role="menu"
      aria-label={`Snapshot actions: ${node.message}`}
      className="context-menu"
      onKeyDown={onKeyDown}
      onContextMenu={(event) => event.preventDefault()}
      style={{
        position: 'fixed',
        left: shownAt.x,
        top: shownAt.y,
        zIndex: 1000,
        width: MENU_WIDTH,
        maxWidth: 'calc(100vw - 16px)',
        maxHeight: 'calc(100vh - 16px)',
        overflowY: 'auto',
        padding: 4,
        boxSizing: 'border-box',
        background: 'var(--color-bg-elevated)',
        border: '1px solid var(--color-border-primary)',
        borderRadius: 'var(--radius-md)',
        boxShadow: 'var(--shadow-xl)',
      }}
    >
      {entries.map((entry) => {
        const enabled = entry.enabled && entry.action !== undefined;
        return (
          <button
            key={entry.label}
            type="button"
            role="menuitem"
            tabIndex={-1}
            aria-disabled={enabled ? undefined : true}
            onClick={() => choose(entry)}
            onKeyDown={(event) => {
              if (event.key !== 'Enter' && event.key !== ' ') return;
              event.preventDefault();
              choose(entry);
            }}
            className={clsx('menu-item', entry.danger && 'danger')}
            style={{ opacity: enabled ? 1 : 0.5, cursor: enabled ? 'pointer' : 'not-allowed' }}
          >
            {entry.label}
          </button>
        );
      })}
    </div>
  );
}
