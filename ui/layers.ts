// The allowed imports between the folders of src/lib: a folder may import its own
// files and those of the rows above its own, nothing else; a few folders of one row
// may also import a neighbour of that row (SIDEWAYS). Each section and each overlay
// is a folder of its own, all in one row: a section never imports another section
// or an overlay, an overlay never imports another overlay or a section; the frame
// above them brings them together. HACKING.md explains the layers.
import { readdirSync, readFileSync } from 'node:fs';
import { join, posix, relative, sep } from 'node:path';

/** Lowest first. "sections/*" stands for every folder under sections/. */
export const LAYER_ROWS: readonly (readonly string[])[] = [
  ['base', 'styles'],
  ['i18n', 'bridge', 'text', 'registry', 'prompts'],
  ['stores'],
  ['components'],
  ['widgets'],
  ['sections/*', 'overlays/*'],
  ['frame']
];

/** The imports allowed inside one row, importer first. */
export const SIDEWAYS: Readonly<Record<string, readonly string[]>> = {
  bridge: ['i18n'],
  text: ['bridge'],
  prompts: ['i18n']
};

const NESTED = new Set(['sections', 'overlays']);

/** The folder of a path below src/lib ("stores", "sections/agents"), or null for a file at the top. */
export function folderOf(path: string): string | null {
  const parts = path.split('/');
  if (parts.length < 2) return null;
  if (NESTED.has(parts[0])) return parts.length < 3 ? null : `${parts[0]}/${parts[1]}`;
  return parts[0];
}

/** The row of a folder in LAYER_ROWS, -1 when the table has none for it. */
export function rowOf(folder: string): number {
  const [top] = folder.split('/');
  const name = NESTED.has(top) ? `${top}/*` : folder;
  return LAYER_ROWS.findIndex((row) => row.includes(name));
}

export function mayImport(from: string, to: string): boolean {
  if (from === to) return true;
  const fromRow = rowOf(from);
  const toRow = rowOf(to);
  if (fromRow < 0 || toRow < 0) return false;
  return toRow < fromRow || (SIDEWAYS[from]?.includes(to) ?? false);
}

const SPECIFIER = /(?:\bfrom|\bimport)\s*\(?\s*(['"])([^'"\n]+)\1/g;

/** The import specifiers of a script or component, static and dynamic. */
export function importsOf(source: string): string[] {
  return [...source.matchAll(SPECIFIER)].map((match) => match[2]);
}

/** Where a specifier leads below src/lib, or null when it leads elsewhere (a package, a file beside src). */
export function targetOf(specifier: string, importer: string): string | null {
  if (specifier === '$lib' || specifier.startsWith('$lib/')) return specifier.slice(5);
  if (!specifier.startsWith('.')) return null;
  const target = posix.normalize(posix.join(posix.dirname(importer), specifier));
  return target.startsWith('../') || target === '..' ? null : target;
}

export interface FolderImport {
  file: string;
  specifier: string;
  from: string | null;
  to: string | null;
}

/** Every import of one folder's file into another folder, or from or to a file outside any folder. */
export function folderImports(files: ReadonlyMap<string, string>): FolderImport[] {
  const found: FolderImport[] = [];
  const folders = new Set(
    [...files.keys()].flatMap((file) =>
      file
        .split('/')
        .slice(0, -1)
        .map((_, i, parts) => parts.slice(0, i + 1).join('/'))
    )
  );
  for (const [file, source] of files) {
    const from = folderOf(file);
    for (const specifier of importsOf(source)) {
      let target = targetOf(specifier, file);
      if (target === null) continue;
      // A folder's own name stands for its index file.
      if (folders.has(target)) target = `${target}/index`;
      const to = folderOf(target);
      if (from === null || to === null || from !== to) found.push({ file, specifier, from, to });
    }
  }
  return found;
}

/** The imports the table refuses, one line each: "base/clock.ts: base -> stores (import '../stores/app')". */
export function wrongWayImports(files: ReadonlyMap<string, string>): string[] {
  return folderImports(files)
    .filter(({ from, to }) => from === null || to === null || !mayImport(from, to))
    .map(
      ({ file, specifier, from, to }) =>
        `${file}: ${from ?? '(no folder)'} -> ${to ?? '(no folder)'} (import '${specifier}')`
    );
}

/** The folders of each cycle in the graph of imports between folders, as "a -> b -> a". */
export function folderCycles(files: ReadonlyMap<string, string>): string[] {
  const edges = new Map<string, Set<string>>();
  for (const { from, to } of folderImports(files)) {
    if (from === null || to === null) continue;
    if (!edges.has(from)) edges.set(from, new Set());
    edges.get(from)!.add(to);
  }
  const cycles: string[] = [];
  const state = new Map<string, 'open' | 'done'>();
  const path: string[] = [];
  const visit = (folder: string) => {
    state.set(folder, 'open');
    path.push(folder);
    for (const next of [...(edges.get(folder) ?? [])].sort()) {
      if (state.get(next) === 'open') cycles.push([...path.slice(path.indexOf(next)), next].join(' -> '));
      else if (!state.has(next)) visit(next);
    }
    path.pop();
    state.set(folder, 'done');
  };
  for (const folder of [...edges.keys()].sort()) if (!state.has(folder)) visit(folder);
  return cycles;
}

/** The scripts and components below a folder, by their path relative to it (with "/"). */
export function readTree(root: string): Map<string, string> {
  const files = new Map<string, string>();
  const walk = (dir: string) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (entry.isDirectory()) walk(path);
      else if (/\.(ts|js|svelte)$/.test(entry.name))
        files.set(relative(root, path).split(sep).join('/'), readFileSync(path, 'utf8'));
    }
  };
  walk(root);
  return files;
}
