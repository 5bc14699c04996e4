import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import {
  folderCycles,
  folderOf,
  importsOf,
  LAYER_ROWS,
  mayImport,
  readTree,
  rowOf,
  SIDEWAYS,
  targetOf,
  wrongWayImports
} from '../layers';

const tree = (entries: Record<string, string>) => new Map(Object.entries(entries));

describe('the folders of src/lib', () => {
  const lib = readTree(resolve(import.meta.dirname, 'lib'));

  it('import only what the layer table allows', () => {
    expect(lib.size).toBeGreaterThan(100);
    expect(wrongWayImports(lib)).toEqual([]);
  });

  it('hold every file in a folder of the table', () => {
    const outside = [...lib.keys()].filter((file) => {
      const folder = folderOf(file);
      return folder === null || rowOf(folder) < 0;
    });
    expect(outside).toEqual([]);
  });

  it('import each other in no cycle', () => {
    expect(folderCycles(lib)).toEqual([]);
  });
});

describe('the layer table', () => {
  it('allows sideways imports only inside one row and in no circle', () => {
    for (const [from, targets] of Object.entries(SIDEWAYS))
      for (const to of targets) {
        expect(rowOf(from), `${from} -> ${to}`).toBe(rowOf(to));
        expect(SIDEWAYS[to] ?? [], `${to} -> ${from}`).not.toContain(from);
      }
    expect(new Set(LAYER_ROWS.flat()).size).toBe(LAYER_ROWS.flat().length);
  });

  it.each([
    ['stores', 'base', true],
    ['stores', 'bridge', true],
    ['base', 'stores', false],
    ['bridge', 'i18n', true],
    ['i18n', 'bridge', false],
    ['registry', 'text', false],
    ['components', 'widgets', false],
    ['widgets', 'components', true],
    ['sections/agents', 'widgets', true],
    ['sections/agents', 'sections/tools', false],
    ['sections/agents', 'overlays/deploy', false],
    ['overlays/settings', 'sections/agents', false],
    ['overlays/settings', 'overlays/signin', false],
    ['overlays/settings', 'frame', false],
    ['frame', 'sections/agents', true],
    ['frame', 'overlays/palette', true],
    ['views', 'base', false],
    ['base', 'views', false]
  ])('%s may import %s: %s', (from, to, allowed) => {
    expect(mayImport(from, to)).toBe(allowed);
  });

  it('names a folder by its first part, or its first two below sections and overlays', () => {
    expect(
      [
        'base/storage.ts',
        'sections/dashboard/charts/Ring.svelte',
        'overlays/settings/x.ts',
        'sections/x.ts',
        'x.ts'
      ].map(folderOf)
    ).toEqual(['base', 'sections/dashboard', 'overlays/settings', null, null]);
  });
});

describe('reading imports', () => {
  it('finds static, dynamic, side-effect and type imports, across lines', () => {
    const source = `import A from '$lib/components/A.svelte';
  import type { B } from "./b";
  import './c.css';
  import {
    d,
    e
  } from '../stores/d';
  const f = lazy(() => import('$lib/sections/f/F.svelte'));
  const g = await import(
    './g'
  );
  export { h } from './h';`;
    expect(importsOf(source)).toEqual([
      '$lib/components/A.svelte',
      './b',
      './c.css',
      '../stores/d',
      '$lib/sections/f/F.svelte',
      './g',
      './h'
    ]);
  });

  it.each([
    ['$lib/stores/ui.svelte', 'frame/A.svelte', 'stores/ui.svelte'],
    ['./shortcuts', 'frame/A.svelte', 'frame/shortcuts'],
    ['../figures', 'sections/dashboard/charts/Ring.svelte', 'sections/dashboard/figures'],
    ['../../stores/ui', 'sections/agents/A.svelte', 'stores/ui'],
    ['../../../first-screen', 'components/lazy.test.ts', null],
    ['@lucide/svelte/icons/x', 'frame/A.svelte', null]
  ])('%s from %s leads to %s', (specifier, importer, target) => {
    expect(targetOf(specifier, importer)).toBe(target);
  });
});

describe('the check', () => {
  it('refuses an upward import in a tree on disk', () => {
    const fixture = readTree(resolve(import.meta.dirname, '../tests/layers/upward'));
    expect(wrongWayImports(fixture)).toEqual(["base/clock.ts: base -> stores (import '../stores/app')"]);
  });

  it('refuses a section reaching into another and an overlay reaching into a section', () => {
    const files = tree({
      'sections/agents/A.svelte': `import T from '$lib/sections/tools/T.svelte';\nimport W from '$lib/widgets/W.svelte';`,
      'sections/tools/T.svelte': `import { x } from '../../stores/x';`,
      'overlays/deploy/D.svelte': `const lazyA = () => import('../../sections/agents/A.svelte');`,
      'frame/F.svelte': `import D from '$lib/overlays/deploy/D.svelte';`,
      'widgets/W.svelte': '',
      'stores/x.ts': ''
    });
    expect(wrongWayImports(files)).toEqual([
      "sections/agents/A.svelte: sections/agents -> sections/tools (import '$lib/sections/tools/T.svelte')",
      "overlays/deploy/D.svelte: overlays/deploy -> sections/agents (import '../../sections/agents/A.svelte')"
    ]);
  });

  it('refuses a file outside every folder, on either side of an import', () => {
    const files = tree({ 'loose.ts': `import { a } from './base/a';`, 'base/a.ts': `import { b } from '../loose';` });
    expect(wrongWayImports(files)).toEqual([
      "loose.ts: (no folder) -> base (import './base/a')",
      "base/a.ts: base -> (no folder) (import '../loose')"
    ]);
  });

  it('names the folders of an import cycle', () => {
    const files = tree({
      'widgets/a.ts': `import { b } from '$lib/components/b';`,
      'components/b.ts': `import { c } from '$lib/stores/c';`,
      'stores/c.ts': `import { a } from '$lib/widgets/a';`,
      'base/d.ts': ''
    });
    expect(folderCycles(files)).toEqual(['components -> stores -> widgets -> components']);
  });
});
