import { defineConfig } from 'vitest/config';

// Benchmarks against the real programs: run with
//   npx vitest run --config bench/vitest.bench.config.ts
export default defineConfig({
  test: {
    environment: 'node',
    include: ['bench/**/*.bench.ts'],
    testTimeout: 600_000,
    hookTimeout: 120_000,
    fileParallelism: false,
  },
});
