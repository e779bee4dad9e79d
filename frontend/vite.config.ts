import { defineConfig } from 'vite';

export default defineConfig({
  // The shell serves dist/ as the root of its own origin, so assets are named by absolute path.
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The font stays a file of its own rather than a data URL inside the style sheet.
    assetsInlineLimit: 0,
    // One entry chunk and a web view with native module preloading: the polyfill would be dead weight.
    modulePreload: { polyfill: false },
    // Two pages: the control panel and the download history.
    rolldownOptions: { input: { index: 'index.html', history: 'history.html' } },
  },
});
