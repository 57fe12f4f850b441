import { resolve } from 'node:path';
import { defineConfig } from 'vitest/config';

// Only the user guide's screenshots; not part of `npm test`. From ui/:
//   npx vitest run --config scripts/vitest.guide.config.ts
export default defineConfig({
  root: resolve(import.meta.dirname, '..'),
  test: {
    environment: 'node',
    include: ['scripts/guide-shots.ts'],
    testTimeout: 300_000,
    hookTimeout: 120_000,
    fileParallelism: false,
  },
});
