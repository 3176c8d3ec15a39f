// `npm run test:browser` (run from web/): the production pages in Chromium, see harness.ts.
import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    environment: "node",
    include: ["tests/browser/**/*.test.ts"],
    globalSetup: ["tests/browser/global-setup.ts"],
    env: { TZ: "Europe/Berlin" },
    testTimeout: 60_000,
    hookTimeout: 120_000,
    // Each file starts its own browser; a few at a time are plenty.
    maxWorkers: 4,
  },
});
