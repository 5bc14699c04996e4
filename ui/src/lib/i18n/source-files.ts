// The interface's own source files, for the tests that read them: every
// .svelte and .ts file under src/lib except the language tables, the tests and
// the test harnesses.
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative, resolve } from 'node:path';

const lib = resolve(__dirname, '..');

function walk(folder: string): string[] {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return entry.name === 'i18n' || entry.name === 'fixtures' ? [] : walk(path);
    return /\.(svelte|ts)$/.test(entry.name) && !/\.test\.ts$/.test(entry.name) ? [path] : [];
  });
}

/** Each source file as its path under src/lib and its text. */
export function interfaceSources(): { name: string; text: string }[] {
  return walk(lib).map((path) => ({ name: relative(lib, path), text: readFileSync(path, 'utf8') }));
}
