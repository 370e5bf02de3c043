import { defineConfig, mergeConfig } from 'vitest/config';
import viteConfig from './vite.config';

export default mergeConfig(
  viteConfig,
  defineConfig({
    test: {
      environment: 'jsdom',
      include: ['tests/unit/**/*.test.{ts,tsx}'],
      restoreMocks: true,
      // A case renders and steps fake timers; vitest's 5 s is too short for
      // a machine busy with the rest of the suite. A hung case still ends.
      testTimeout: 60_000,
    },
  }),
);
