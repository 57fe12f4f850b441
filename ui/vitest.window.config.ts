import { defineConfig } from 'vitest/config';

// Journeys in the real desktop window: `pellacor` under a virtual X server,
// driven through WebKitGTK's own WebDriver (WebKitWebDriver).
export default defineConfig({
  test: {
    environment: 'node',
    include: ['window-e2e/**/*.test.ts'],
    testTimeout: 180_000,
    hookTimeout: 120_000,
    fileParallelism: false,
  },
});
