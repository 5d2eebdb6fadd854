// Performance checks of the page in jsdom, run on demand (npm run bench:list)
// and never by npm run test: they print figures instead of asserting times.
import { defineConfig } from 'vite';
import base from './vite.config.ts';

export default defineConfig({
  ...base,
  test: {
    ...base.test,
    include: ['src/**/*.perf.tsx'],
    testTimeout: 300_000,
  },
});
