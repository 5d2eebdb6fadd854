/// <reference types="vitest/config" />
import react from '@vitejs/plugin-react';
import { defineConfig } from 'vite';
import { assetFileName, fontLicences, fontPreload } from './vite-plugins/fonts.ts';
import { thirdPartyNotices } from './vite-plugins/thirdPartyNotices.ts';

export default defineConfig({
  plugins: [react(), fontPreload(), fontLicences(), thirdPartyNotices()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The polyfill loads modules with fetch, which the page never needs.
    modulePreload: { polyfill: false },
    // The page's security policy refuses data: fonts, so every asset is a file.
    assetsInlineLimit: 0,
    rolldownOptions: {
      output: {
        assetFileNames: (asset) => assetFileName(asset.names[0]),
      },
    },
  },
  server: {
    // The legal documents live beside ui/, shared with the native side.
    fs: { allow: ['..'] },
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['./src/testing/setup.ts'],
    include: ['src/**/*.test.{ts,tsx}', 'vite-plugins/**/*.test.ts', 'scripts/**/*.test.ts'],
    restoreMocks: true,
    // A zone far ahead of UTC, so a local date or time used where the UTC one
    // belongs (or the reverse) shows in a test on any machine.
    env: { TZ: 'Pacific/Kiritimati' },
    // Page-sized lists of rows under user-event are slow in jsdom when every
    // core is busy; the time limits under test run on fake timers instead.
    testTimeout: 15_000,
  },
});
