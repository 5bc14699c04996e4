import { createHash } from 'node:crypto';
import { resolve } from 'node:path';
import { sveltekit } from '@sveltejs/kit/vite';
import { runnerImport, type Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import { buildDefines } from './build-config.js';
import { firstScreenChunks } from './first-screen.ts';
import { lightIcons } from './light-icons.ts';

const TABLE_LOADER = resolve(import.meta.dirname, 'src/lib/i18n/tables.ts');

// Each language but English becomes a JSON file of the page build, and the
// table loader a fetch of the one the user's language needs: nine tables in
// the script would be parsed and evaluated at every start to show one at most.
// The file names carry a digest of their content, as the script's own do.
function translationFiles(): Plugin {
  let files: { code: string; source: string; fileName: string }[] = [];
  let addresses: Record<string, string> = {};
  return {
    name: 'duzoza-translation-files',
    apply: 'build',
    async buildStart() {
      const { module } = await runnerImport<typeof import('./src/lib/i18n/catalogs')>(
        resolve(import.meta.dirname, 'src/lib/i18n/catalogs.ts'),
        { configFile: false }
      );
      files = Object.entries(module.translations).map(([code, { catalog }]) => {
        const source = JSON.stringify(catalog);
        const digest = createHash('sha256').update(source).digest('hex').slice(0, 10);
        return { code, source, fileName: `_app/immutable/translations/${code}.${digest}.json` };
      });
      addresses = Object.fromEntries(files.map(({ code, fileName }) => [code, `/${fileName}`]));
    },
    load(id) {
      if (id.split('?')[0] !== TABLE_LOADER) return null;
      return `const addresses = ${JSON.stringify(addresses)};
export async function loadTable(code) {
  const response = await fetch(addresses[code]);
  if (!response.ok) throw new Error(\`\${addresses[code]}: status \${response.status}\`);
  return response.json();
}`;
    },
    generateBundle() {
      if (this.environment.config.build.ssr) return;
      for (const { fileName, source } of files) this.emitFile({ type: 'asset', fileName, source });
    }
  };
}

export default defineConfig({
  plugins: [lightIcons(), translationFiles(), sveltekit()],
  define: buildDefines(),
  build: { sourcemap: false },
  environments: {
    client: {
      build: {
        rolldownOptions: {
          output: { codeSplitting: { groups: [{ name: firstScreenChunks(), debugName: 'first screen' }] } }
        }
      }
    }
  },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
    setupFiles: ['src/test-setup.ts']
  },
  resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined
});
