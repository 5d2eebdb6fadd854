import { afterEach, describe, expect, it, vi } from 'vitest';
import indexHtml from '../index.html?raw';
import { stubSystemScheme } from './testing/matchMedia';
import {
  THEME_CHANGE_EVENT,
  THEME_STORAGE_KEY,
  cycleThemePreference,
  readThemePreference,
  watchSystemTheme,
} from './theme';

const isDark = () => document.documentElement.classList.contains('dark');

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('the theme preference', () => {
  it.each([
    ['dark', 'dark'],
    ['light', 'light'],
    [null, 'system'],
    ['purple', 'system'],
  ])('stored %s reads as %s', (stored, preference) => {
    if (stored !== null) window.localStorage.setItem(THEME_STORAGE_KEY, stored);
    expect(readThemePreference()).toBe(preference);
  });

  it('cycles system → light → dark → system, storing, applying and announcing each step', () => {
    stubSystemScheme(true);
    const announced: unknown[] = [];
    const onChange = (event: Event) => announced.push((event as CustomEvent).detail);
    window.addEventListener(THEME_CHANGE_EVENT, onChange);

    expect(cycleThemePreference()).toBe('light');
    expect(window.localStorage.getItem(THEME_STORAGE_KEY)).toBe('light');
    expect(isDark()).toBe(false);

    expect(cycleThemePreference()).toBe('dark');
    expect(window.localStorage.getItem(THEME_STORAGE_KEY)).toBe('dark');
    expect(isDark()).toBe(true);

    expect(cycleThemePreference()).toBe('system');
    expect(window.localStorage.getItem(THEME_STORAGE_KEY)).toBeNull();
    expect(isDark()).toBe(true);

    window.removeEventListener(THEME_CHANGE_EVENT, onChange);
    expect(announced).toEqual(['light', 'dark', 'system']);
  });

  it('keeps the choice in memory when storage refuses it', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    expect(cycleThemePreference()).toBe('light');
    expect(readThemePreference()).toBe('light');
    expect(cycleThemePreference()).toBe('dark');
    expect(readThemePreference()).toBe('dark');
    expect(isDark()).toBe(true);
  });

  it('keeps the last known value when storage cannot be read', () => {
    window.localStorage.setItem(THEME_STORAGE_KEY, 'dark');
    expect(readThemePreference()).toBe('dark');
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    expect(readThemePreference()).toBe('dark');
  });

  it('follows system changes only while the preference is "system"', () => {
    const system = stubSystemScheme(false);
    const stop = watchSystemTheme();
    expect(isDark()).toBe(false);
    system.setDark(true);
    expect(isDark()).toBe(true);

    window.localStorage.setItem(THEME_STORAGE_KEY, 'light');
    system.setDark(false);
    system.setDark(true);
    expect(isDark()).toBe(true);

    window.localStorage.removeItem(THEME_STORAGE_KEY);
    stop();
    system.setDark(false);
    expect(isDark()).toBe(true);
  });

  it('ends the previous watch when a new one starts', () => {
    const system = stubSystemScheme(false);
    watchSystemTheme();
    const stop = watchSystemTheme();
    stop();
    system.setDark(true);
    expect(isDark()).toBe(false);
  });
});

describe('the inline theme script of the page', () => {
  const script = /<script>([\s\S]*?)<\/script>/.exec(indexHtml)?.[1] ?? '';

  it('is the only inline script, ahead of the page script', () => {
    expect(indexHtml.match(/<script>/g)).toHaveLength(1);
    expect(indexHtml.indexOf('<script>')).toBeLessThan(indexHtml.indexOf('type="module"'));
  });

  it.each([
    ['dark', false, true],
    ['dark', true, true],
    ['light', true, false],
    ['light', false, false],
    [null, true, true],
    [null, false, false],
    ['sepia', true, true],
  ])('with %s stored and a dark system %s, dark is %s', (stored, systemDark, dark) => {
    stubSystemScheme(systemDark);
    if (stored !== null) window.localStorage.setItem(THEME_STORAGE_KEY, stored);
    document.documentElement.classList.toggle('dark', !dark);
    new Function(script)();
    expect(isDark()).toBe(dark);
  });

  it('follows the system when storage cannot be read', () => {
    stubSystemScheme(true);
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    new Function(script)();
    expect(isDark()).toBe(true);
  });
});
