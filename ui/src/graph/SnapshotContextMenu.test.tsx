import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { useKeyboardShortcuts } from '../keyboard/KeyboardShortcuts';
import { SnapshotContextMenu, type SnapshotContextMenuProps } from './SnapshotContextMenu';

const outside: HTMLElement[] = [];
afterEach(() => outside.splice(0).forEach((element) => element.remove()));

const NODE = { id: 'n1', message: 'Quarter close', state: 'Active' as const };

function setup(overrides: Partial<SnapshotContextMenuProps> = {}) {
  const origin = document.createElement('button');
  origin.textContent = 'node';
  const fallback = document.createElement('div');
  fallback.tabIndex = -1;
  document.body.append(origin, fallback);
  outside.push(origin, fallback);
  act(() => origin.focus());
  const onClose = vi.fn();
  const onFork = vi.fn();
  const view = render(
    <SnapshotContextMenu
      node={NODE}
      position={{ x: 100, y: 100 }}
      returnFocus={origin}
      fallbackFocus={fallback}
      onClose={onClose}
      onCompare={vi.fn()}
      onFork={onFork}
      onRevert={vi.fn()}
      onArchive={vi.fn()}
      {...overrides}
    />,
  );
  return { origin, fallback, onClose, onFork, view };
}

describe('the snapshot context menu', () => {
  it('is named after the note and runs an entry after closing with focus return', () => {
    const { origin, onClose, onFork } = setup();
    expect(screen.getByRole('menu')).toHaveAccessibleName('Snapshot actions: Quarter close');
    fireEvent.click(screen.getByRole('menuitem', { name: 'Fork from here' }));
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(onFork).toHaveBeenCalledWith(NODE);
    expect(origin).toHaveFocus();
  });

  it('disables an entry that has no action', () => {
    setup({ onArchive: undefined });
    const archive = screen.getByRole('menuitem', { name: 'Archive' });
    expect(archive).toHaveAttribute('aria-disabled', 'true');
    expect(archive.style.opacity).toBe('0.5');
  });

  it('stays 8 px inside the window when opened at its bottom right corner', () => {
    vi.spyOn(HTMLElement.prototype, 'offsetWidth', 'get').mockReturnValue(200);
    vi.spyOn(HTMLElement.prototype, 'offsetHeight', 'get').mockReturnValue(150);
    setup({ position: { x: window.innerWidth - 2, y: window.innerHeight - 2 } });
    const menu = screen.getByRole('menu');
    expect(menu.style.left).toBe(`${window.innerWidth - 208}px`);
    expect(menu.style.top).toBe(`${window.innerHeight - 158}px`);
  });

  it('closes on a press outside and leaves the focus where the press put it', () => {
    const { onClose, fallback } = setup();
    fireEvent.pointerDown(fallback);
    act(() => fallback.focus());
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(fallback).toHaveFocus();
  });

  it('returns the focus to the fallback on resize when the node’s element is gone', () => {
    const { origin, fallback, onClose } = setup();
    origin.remove();
    act(() => {
      window.dispatchEvent(new Event('resize'));
    });
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(fallback).toHaveFocus();
  });

  it('keeps every key typed in it from the page’s shortcuts', () => {
    const shortcut = vi.fn();
    function Page() {
      useKeyboardShortcuts([{ id: 'focus-note', keys: 'N', action: shortcut }]);
      return null;
    }
    render(<Page />);
    setup();
    for (const key of ['n', 'N', 'x', 'Enter']) {
      fireEvent.keyDown(document.activeElement!, { key });
    }
    expect(shortcut).not.toHaveBeenCalled();
    fireEvent.keyDown(document.body, { key: 'n' });
    expect(shortcut).toHaveBeenCalledTimes(1);
  });
});
