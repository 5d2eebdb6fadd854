// Keyboard shortcuts. Each screen registers its bindings with its own handler
// (the shell its global ones, the current view its own); every handler hears
// every key press on the document, in the order the handlers started.
import { useEffect, useRef, useState } from 'react';
import { isModalOpen } from '../components/Modal';
import { bindingKey, isModifierOnly, pressName } from './keys';

export interface ShortcutBinding {
  id: string;
  /** "Ctrl+S", "Shift+A", "J", "F1", "Escape", or a sequence "G then D". */
  keys: string;
  action: (event: KeyboardEvent) => void;
  /** The binding counts only while this answers true. */
  when?: () => boolean;
  /** Also acts on auto-repeated presses (a held key). */
  repeat?: boolean;
  /** Also acts while the user types in a text field (chords with Ctrl, Alt or Meta). */
  inTextFields?: boolean;
}

export interface KeyboardShortcutsOptions {
  enabled?: boolean;
  /** Only the shell's handler: "?" opens the shortcut overlay. */
  helpOverlay?: boolean;
}

export interface KeyboardShortcutsState {
  overlayOpen: boolean;
  setOverlayOpen: (open: boolean) => void;
  highlightedId: string | null;
}

export const SEQUENCE_TIMEOUT_MS = 1000;

// Shared by all handlers: while one handler waits for the second key of a
// sequence, no other handler acts, and the completing press is marked so that
// no handler that hears it later acts on it either.
let sharedDeadline: number | null = null;
let deadlineOwner: object | null = null;
const usedAsSecondKey = new WeakSet<Event>();

const NON_TEXT_INPUT_TYPES = new Set([
  'checkbox',
  'radio',
  'button',
  'submit',
  'reset',
  'range',
  'color',
  'file',
]);

/** True when a key press is aimed at a field that takes typed text. */
export function isTypingTarget(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target instanceof HTMLInputElement) return !NON_TEXT_INPUT_TYPES.has(target.type);
  if (target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement) return true;
  if (target instanceof HTMLElement && target.isContentEditable) return true;
  return target.closest('[contenteditable]:not([contenteditable="false"])') !== null;
}

function isComposing(event: KeyboardEvent): boolean {
  return event.isComposing || event.keyCode === 229;
}

export function useKeyboardShortcuts(
  bindings: ShortcutBinding[],
  options: KeyboardShortcutsOptions = {},
): KeyboardShortcutsState {
  const { enabled = true, helpOverlay = false } = options;
  const [overlayOpen, setOverlayOpen] = useState(false);

  const latest = useRef({ bindings, enabled, helpOverlay, overlayOpen });
  useEffect(() => {
    latest.current = { bindings, enabled, helpOverlay, overlayOpen };
  });

  useEffect(() => {
    const self = {};
    let pending: string | null = null;
    let timer: number | null = null;

    const cancel = () => {
      pending = null;
      if (timer !== null) window.clearTimeout(timer);
      timer = null;
      if (deadlineOwner === self) {
        sharedDeadline = null;
        deadlineOwner = null;
      }
    };

    const run = (binding: ShortcutBinding | undefined, event: KeyboardEvent): boolean => {
      if (binding === undefined) return false;
      event.preventDefault();
      binding.action(event);
      return true;
    };

    const onKeyDown = (event: KeyboardEvent) => {
      const {
        bindings: all,
        enabled: on,
        helpOverlay: withOverlay,
        overlayOpen: open,
      } = latest.current;
      // A modifier pressed on its own only prepares a chord.
      if (isModifierOnly(event)) return;

      const active = all.filter((binding) => binding.when === undefined || binding.when());

      if (!on || event.defaultPrevented || isComposing(event) || isModalOpen()) {
        cancel();
        return;
      }

      const key = bindingKey(event);
      if (event.repeat) {
        if (key === 'Escape') return;
        if (!active.some((binding) => binding.repeat)) return;
      }

      if (key === 'Escape') {
        cancel();
        if (open) {
          event.preventDefault();
          setOverlayOpen(false);
        } else {
          run(
            active.find((binding) => binding.keys === 'Escape'),
            event,
          );
        }
        return;
      }

      const name = pressName(event);
      const chord = event.ctrlKey || event.metaKey || event.altKey;
      const anyModifier = chord || event.shiftKey;

      if (isTypingTarget(event.target)) {
        cancel();
        if (!event.repeat && chord) {
          run(
            active.find((binding) => binding.inTextFields && binding.keys === name),
            event,
          );
        }
        return;
      }

      if (event.repeat) {
        run(
          active.find((binding) => binding.repeat && binding.keys === name),
          event,
        );
        return;
      }

      if (withOverlay && key === '?' && !chord) {
        cancel();
        event.preventDefault();
        setOverlayOpen(true);
        return;
      }

      if (pending === null) {
        const otherPending = sharedDeadline !== null && Date.now() < sharedDeadline;
        if (usedAsSecondKey.has(event) || otherPending) return;
      } else {
        const first = pending;
        pending = null;
        sharedDeadline = null;
        deadlineOwner = null;
        usedAsSecondKey.add(event);
        if (timer !== null) window.clearTimeout(timer);
        timer = null;
        if (!anyModifier) {
          run(
            active.find((binding) => binding.keys === `${first} then ${key}`),
            event,
          );
        }
        return;
      }

      if (!anyModifier && active.some((binding) => binding.keys.startsWith(`${key} then `))) {
        event.preventDefault();
        pending = key;
        sharedDeadline = Date.now() + SEQUENCE_TIMEOUT_MS;
        deadlineOwner = self;
        timer = window.setTimeout(cancel, SEQUENCE_TIMEOUT_MS);
        return;
      }

      run(
        active.find((binding) => binding.keys === name),
        event,
      );
    };

    document.addEventListener('keydown', onKeyDown);
    return () => {
      document.removeEventListener('keydown', onKeyDown);
      cancel();
    };
  }, []);

  return { overlayOpen, setOverlayOpen, highlightedId: null };
}
