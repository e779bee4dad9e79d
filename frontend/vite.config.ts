import { defineConfig } from 'vite';

// The history page's files go to a folder of their own, so assets/ holds what the control panel
// loads and nothing else; the font, shared by both, is one file in assets/.
const HISTORY_FOLDER = 'history-assets';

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
    rollupOptions: {
      input: { index: 'index.html', history: 'history.html' },
      output: {
        entryFileNames: (chunk) => (chunk.name === 'history' ? `${HISTORY_FOLDER}/[name]-[hash].js` : 'assets/[name]-[hash].js'),
        assetFileNames: (asset) =>
          asset.names.some((name) => name.startsWith('history')) ? `${HISTORY_FOLDER}/[name]-[hash][extname]` : 'assets/[name]-[hash][extname]',
      },
    },
  },
});
