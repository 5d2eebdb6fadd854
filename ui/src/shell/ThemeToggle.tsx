import { useEffect, useState } from 'react';
import {
  THEME_CHANGE_EVENT,
  cycleThemePreference,
  readThemePreference,
  type ThemePreference,
} from '../theme';

const LOOK: Record<ThemePreference, { icon: string; name: string }> = {
  dark: { icon: '☾', name: 'Dark mode' },
  light: { icon: '☀', name: 'Light mode' },
  system: { icon: '◐', name: 'System theme' },
};

export function ThemeToggle() {
  const [preference, setPreference] = useState(readThemePreference);

  // The shortcut changes the theme too; follow every change, whoever made it.
  useEffect(() => {
    const onChange = () => setPreference(readThemePreference());
    window.addEventListener(THEME_CHANGE_EVENT, onChange);
    return () => window.removeEventListener(THEME_CHANGE_EVENT, onChange);
  }, []);

  const { icon, name } = LOOK[preference];
  return (
    <button
      type="button"
      className="theme-toggle"
      aria-label={name}
      title={`${name} (Ctrl+Shift+T)`}
      onClick={() => setPreference(cycleThemePreference())}
    >
      <span aria-hidden="true">{icon}</span>
    </button>
  );
}
