// Key names for every keyboard handler of the page. WebKitGTK reports
// Shift+Tab as key "Unidentified" with code "Tab" (the key is ISO_Left_Tab
// there), so every handler must read keys through this module.

const MODIFIER_KEYS = new Set([
  'Control',
  'Shift',
  'Alt',
  'AltGraph',
  'Meta',
  'OS',
  'Super',
  'Hyper',
]);

type KeyPress = Pick<KeyboardEvent, 'key' | 'code' | 'ctrlKey' | 'metaKey' | 'shiftKey' | 'altKey'>;

/** The pressed key's name, with WebKitGTK's Shift+Tab read as "Tab". */
export function keyOf(event: Pick<KeyboardEvent, 'key' | 'code'>): string {
  if (event.key === 'Unidentified' && event.code === 'Tab') return 'Tab';
  return event.key;
}

/** True for a press of Ctrl, Shift, Alt or Meta on its own. */
export function isModifierOnly(event: Pick<KeyboardEvent, 'key' | 'code'>): boolean {
  return MODIFIER_KEYS.has(keyOf(event));
}

/** One key as bindings spell it: single characters upper-cased ("g" → "G"). */
export function bindingKey(event: Pick<KeyboardEvent, 'key' | 'code'>): string {
  const key = keyOf(event);
  return key.length === 1 ? key.toUpperCase() : key;
}

/**
 * The press as bindings spell it: "Ctrl" (Ctrl or Meta), "Shift", "Alt", then
 * the key, joined by "+" ("Ctrl+Shift+T", "Shift+A", "F1", "Ctrl+PageDown").
 */
export function pressName(event: KeyPress): string {
  const parts: string[] = [];
  if (event.ctrlKey || event.metaKey) parts.push('Ctrl');
  if (event.shiftKey) parts.push('Shift');
  if (event.altKey) parts.push('Alt');
  if (!isModifierOnly(event)) parts.push(bindingKey(event));
  return parts.join('+');
}
