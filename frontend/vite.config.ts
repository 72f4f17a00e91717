import { defineConfig, type Plugin } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';

// The native build compiles the output folder into the executable with a fixed resource
// manifest (src/assets), so file names carry no content hash and the set of scripts is
// fixed: the start-up bundle and the Markdown renderer it loads later.
const SCRIPTS = ['assets/index.js', 'assets/markdown.js'];

/** Fails the build when the scripts differ from the manifest's, or when the start-up
 *  bundle would load the renderer at once: either would break the page only at run time. */
function fixedScripts(): Plugin {
  return {
    name: 'velk-fixed-scripts',
    apply: 'build',
    generateBundle(_options, bundle) {
      const chunks = Object.values(bundle).filter((f) => f.type === 'chunk');
      const names = chunks.map((c) => c.fileName).sort();
      if (names.join() !== SCRIPTS.join()) {
        this.error(`the page's scripts are ${names.join(', ')}; the resource manifest lists ${SCRIPTS.join(', ')}`);
      }
      const entry = chunks.find((c) => c.isEntry);
      if (entry?.imports.length) this.error(`the start-up bundle imports ${entry.imports.join(', ')} statically`);
    },
  };
}

export default defineConfig({
  plugins: [svelte(), fixedScripts()],
  base: './',
  build: {
    outDir: process.env.VELK_PAGE_OUT ?? 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    // The renderer chunk has no dependencies of its own to preload.
    modulePreload: false,
    rollupOptions: {
      output: {
        entryFileNames: 'assets/index.js',
        chunkFileNames: 'assets/[name].js',
        assetFileNames: 'assets/index.[ext]',
        codeSplitting: {
          groups: [{ name: 'markdown', test: /\/(src\/lib\/(markdownRender|changeRender)\.ts|node_modules\/(marked|dompurify|highlight\.js|diff)\/)/ }],
        },
      },
    },
  },
  test: {
    environment: 'jsdom',
    include: ['tests/**/*.test.ts'],
  },
  resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined,
});
