import { describe, expect, it } from 'vitest';
import { keyOf, pressName } from './keys';

const press = (key: string, modifiers: Partial<KeyboardEventInit> = {}, code = '') => ({
  key,
  code,
  ctrlKey: false,
  metaKey: false,
  shiftKey: false,
  altKey: false,
  ...modifiers,
});

describe('pressName', () => {
  it.each([
    [press('s', { ctrlKey: true }), 'Ctrl+S'],
    [press('s', { metaKey: true }), 'Ctrl+S'],
    [press('A', { shiftKey: true }), 'Shift+A'],
    [press('T', { ctrlKey: true, shiftKey: true }), 'Ctrl+Shift+T'],
    [press('ArrowLeft', { altKey: true }), 'Alt+ArrowLeft'],
    [press('PageDown', { ctrlKey: true }), 'Ctrl+PageDown'],
    [press('j'), 'J'],
    [press('F1'), 'F1'],
    [press('Escape'), 'Escape'],
    [press('Shift', { shiftKey: true }), 'Shift'],
    [press('Control', { ctrlKey: true }), 'Ctrl'],
    [press('Unidentified', { ctrlKey: true, shiftKey: true }, 'Tab'), 'Ctrl+Shift+Tab'],
    [press('Tab', { ctrlKey: true }, 'Tab'), 'Ctrl+Tab'],
  ])('%o is named %s', (event, name) => {
    expect(pressName(event)).toBe(name);
  });
});

describe('keyOf', () => {
  it.each([
    [{ key: 'Unidentified', code: 'Tab' }, 'Tab'],
    [{ key: 'Unidentified', code: 'KeyQ' }, 'Unidentified'],
    [{ key: 'Tab', code: 'Tab' }, 'Tab'],
  ])('%o reads as %s', (event, key) => {
    expect(keyOf(event)).toBe(key);
  });
});
