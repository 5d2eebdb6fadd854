import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { Modal } from '../components/Modal';
import { useKeyboardShortcuts, type ShortcutBinding } from './KeyboardShortcuts';

type Log = string[];

function binding(log: Log, id: string, keys: string, extra: Partial<ShortcutBinding> = {}) {
  return { id, keys, action: () => log.push(id), ...extra };
}

function Handler({
  bindings,
  helpOverlay,
  enabled,
}: {
  bindings: ShortcutBinding[];
  helpOverlay?: boolean;
  enabled?: boolean;
}) {
  const { overlayOpen } = useKeyboardShortcuts(bindings, { helpOverlay, enabled });
  return helpOverlay ? <p>{overlayOpen ? 'overlay open' : 'overlay closed'}</p> : null;
}

/** Presses a key on the focused element (or the body) and answers whether its default was prevented. */
function press(key: string, init: KeyboardEventInit = {}, target?: Element): boolean {
  const element = target ?? document.activeElement ?? document.body;
  return !fireEvent.keyDown(element, { key, ...init });
}

function shellAndList(log: Log, listFirst = false) {
  const shell = (
    <Handler
      key="shell"
      bindings={[
        binding(log, 'go-list', 'G then L'),
        binding(log, 'go-dashboard', 'G then D'),
        binding(log, 'next-tab', 'Ctrl+PageDown', { inTextFields: true }),
        binding(log, 'toggle-theme', 'Ctrl+Shift+T'),
      ]}
    />
  );
  const list = (
    <Handler
      key="list"
      bindings={[
        binding(log, 'list-expand-l', 'L'),
        binding(log, 'archive-selected', 'Shift+A'),
        binding(log, 'list-down', 'ArrowDown', { repeat: true }),
        binding(log, 'toggle-archived', 'Ctrl+Shift+A'),
        binding(log, 'clear-selection', 'Escape'),
        binding(log, 'take-snapshot', 'Ctrl+S'),
      ]}
    />
  );
  return render(<>{listFirst ? [list, shell] : [shell, list]}</>);
}

describe('two-key sequences', () => {
  it.each([
    ['shell', false],
    ['list', true],
  ])(
    'G then L goes to the List and never reaches the List’s own L (%s listening first)',
    (_first, listFirst) => {
      vi.useFakeTimers();
      const log: Log = [];
      shellAndList(log, listFirst);
      expect(press('g')).toBe(true);
      vi.advanceTimersByTime(900);
      expect(press('l')).toBe(true);
      expect(log).toEqual(['go-list']);
    },
  );

  it('forgets the first key after a second, so L then acts on its own', () => {
    vi.useFakeTimers();
    const log: Log = [];
    shellAndList(log);
    press('g');
    vi.advanceTimersByTime(1001);
    press('l');
    expect(log).toEqual(['list-expand-l']);
  });

  it('consumes a modified second key without running anything', () => {
    vi.useFakeTimers();
    const log: Log = [];
    shellAndList(log);
    press('g');
    press('Shift', { shiftKey: true });
    press('L', { shiftKey: true });
    expect(log).toEqual([]);
    press('A', { shiftKey: true });
    expect(log).toEqual(['archive-selected']);
  });

  it('consumes an unknown second key, leaving its default action alone', () => {
    vi.useFakeTimers();
    const log: Log = [];
    shellAndList(log);
    press('g');
    expect(press('x')).toBe(false);
    press('l');
    expect(log).toEqual(['list-expand-l']);
  });
});

describe('typing in text fields', () => {
  it('leaves letters to the field and lets only chords marked for typing act', () => {
    vi.useFakeTimers();
    const log: Log = [];
    shellAndList(log);
    const field = document.createElement('input');
    document.body.append(field);
    field.focus();

    expect(press('g')).toBe(false);
    expect(press('l')).toBe(false);
    press('s', { ctrlKey: true });
    press('PageDown', { ctrlKey: true });
    expect(log).toEqual(['next-tab']);
    field.remove();
  });

  it.each([
    ['text', true],
    ['search', true],
    ['checkbox', false],
    ['button', false],
    ['range', false],
  ])('an input of type %s counts as typing: %s', (type, typing) => {
    const log: Log = [];
    shellAndList(log);
    const field = document.createElement('input');
    field.type = type;
    document.body.append(field);
    field.focus();
    press('l');
    expect(log).toEqual(typing ? [] : ['list-expand-l']);
    field.remove();
  });

  it('cancels a pending sequence when a key is pressed in a field', () => {
    vi.useFakeTimers();
    const log: Log = [];
    shellAndList(log);
    press('g');
    const field = document.createElement('textarea');
    document.body.append(field);
    press('d', {}, field);
    press('l', {}, document.body);
    expect(log).toEqual(['list-expand-l']);
    field.remove();
  });
});

describe('held keys', () => {
  it('repeats only bindings marked for it', () => {
    const log: Log = [];
    shellAndList(log);
    press('ArrowDown');
    press('ArrowDown', { repeat: true });
    press('ArrowDown', { repeat: true });
    press('A', { ctrlKey: true, shiftKey: true });
    press('A', { ctrlKey: true, shiftKey: true, repeat: true });
    press('Escape');
    press('Escape', { repeat: true });
    expect(log).toEqual([
      'list-down',
      'list-down',
      'list-down',
      'toggle-archived',
      'clear-selection',
    ]);
  });
});

describe('standing still', () => {
  it('does nothing while a modal dialog is open', () => {
    vi.useFakeTimers();
    const log: Log = [];
    render(
      <>
        <Handler
          helpOverlay
          bindings={[binding(log, 'go-dashboard', 'G then D'), binding(log, 'help', 'F1')]}
        />
        <Modal isOpen onClose={() => {}} title="Delete Snapshot">
          <p>Sure?</p>
        </Modal>
      </>,
    );
    press('?', { shiftKey: true });
    press('g');
    press('d');
    press('F1');
    expect(log).toEqual([]);
    expect(screen.getByText('overlay closed')).toBeInTheDocument();
  });

  it.each([
    ['the handler is disabled', { enabled: false }, {}],
    ['an input method is composing', {}, { isComposing: true }],
    ['the default action was already prevented', {}, { cancelable: true, prevented: true }],
  ])('does nothing when %s', (_case, props, init) => {
    const log: Log = [];
    render(<Handler bindings={[binding(log, 'help', 'F1')]} {...props} />);
    const { prevented, ...eventInit } = init as KeyboardEventInit & { prevented?: boolean };
    const event = new KeyboardEvent('keydown', { key: 'F1', bubbles: true, ...eventInit });
    if (prevented) event.preventDefault();
    document.body.dispatchEvent(event);
    expect(log).toEqual([]);
  });
});

describe('single presses', () => {
  it('runs the first matching active binding and prevents the default action', () => {
    const log: Log = [];
    let compareActive = false;
    render(
      <Handler
        bindings={[
          binding(log, 'compare', 'C', { when: () => compareActive }),
          binding(log, 'other-c', 'C'),
        ]}
      />,
    );
    expect(press('c')).toBe(true);
    compareActive = true;
    press('c');
    expect(log).toEqual(['other-c', 'compare']);
  });

  it('leaves presses that match nothing to the page', () => {
    render(<Handler bindings={[]} />);
    expect(press('q')).toBe(false);
  });

  it('reads WebKitGTK’s Shift+Tab, reported as an unidentified key with the Tab code', () => {
    const log: Log = [];
    render(<Handler bindings={[binding(log, 'previous-tab', 'Ctrl+Shift+Tab')]} />);
    press('Unidentified', { code: 'Tab', ctrlKey: true, shiftKey: true });
    expect(log).toEqual(['previous-tab']);
  });

  it('opens the overlay with ? and closes it with Escape', () => {
    render(<Handler helpOverlay bindings={[]} />);
    expect(press('?', { shiftKey: true })).toBe(true);
    expect(screen.getByText('overlay open')).toBeInTheDocument();
    act(() => {
      press('Escape');
    });
    expect(screen.getByText('overlay closed')).toBeInTheDocument();
  });

  it('stops listening when the screen goes away', () => {
    const log: Log = [];
    const { unmount } = render(<Handler bindings={[binding(log, 'help', 'F1')]} />);
    unmount();
    press('F1');
    expect(log).toEqual([]);
  });

  it('clears a pending sequence of a handler that goes away', () => {
    vi.useFakeTimers();
    const log: Log = [];
    const { rerender } = render(
      <>
        <Handler key="shell" bindings={[binding(log, 'go-list', 'G then L')]} />
        <Handler key="list" bindings={[binding(log, 'list-expand-l', 'L')]} />
      </>,
    );
    press('g');
    rerender(<Handler key="list" bindings={[binding(log, 'list-expand-l', 'L')]} />);
    press('l');
    expect(log).toEqual(['list-expand-l']);
  });
});
