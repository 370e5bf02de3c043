import { defineConfig } from 'vite';

// The host build settings live in src/; the host carries every file of the
// repository's dist/ folder, so the pages build writes exactly there.
// Relative paths here count from this folder, the project root.
const outDir = '../dist';

export default defineConfig({
  base: '/',
  oxc: {
    jsx: { runtime: 'automatic', importSource: 'preact' },
  },
  server: { port: 1420, strictPort: true },
  build: {
    outDir,
    emptyOutDir: true,
    // One script and one stylesheet: no preload helper, no split chunks,
    // nothing inlined or hashed from public/ (pictures keep their paths).
    modulePreload: false,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    rolldownOptions: {
      output: { codeSplitting: false },
    },
  },
});
