import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';
import { afterEach, vi } from 'vitest';
import { resetThemeState } from '../theme';
import { removeBridge } from './fakeBridge';

// Every test starts from a fresh page: no bridge, no stored state, no theme.
afterEach(() => {
  vi.useRealTimers();
  // Tests of build scripts run without a page.
  if (typeof window === 'undefined') return;
  cleanup();
  removeBridge();
  resetThemeState();
  window.localStorage.clear();
  window.sessionStorage.clear();
  document.documentElement.className = '';
  document.title = 'MORVEK';
  window.history.replaceState(null, '', '/');
});
