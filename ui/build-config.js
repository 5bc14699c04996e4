// Values of the build that the page shows or opens, handed to the page's code as
// compile-time constants. The release manifest address is a setting of the C++
// build (a CMake cache entry); the build passes its value in the environment, and a
// plain `npm run build` or test run takes the default that CMake sets.
import { readdirSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';

const SOURCE_ROOT = resolve(import.meta.dirname, '../src');
const ENDPOINT_SETTING = /set\(DUZOZA_UPDATE_ENDPOINT\s+"([^"]+)"/;

/** The default manifest address, read from whichever CMake file of the tree sets it. */
export function defaultUpdateEndpoint() {
  const lists = readdirSync(SOURCE_ROOT, { recursive: true, encoding: 'utf8' }).filter(
    (path) => path === 'CMakeLists.txt' || path.endsWith('/CMakeLists.txt')
  );
  for (const path of lists) {
    const match = ENDPOINT_SETTING.exec(readFileSync(join(SOURCE_ROOT, path), 'utf8'));
    if (match) return match[1];
  }
  throw new Error(`no CMakeLists.txt under ${SOURCE_ROOT} sets DUZOZA_UPDATE_ENDPOINT`);
}

/** @returns {string} */
export function updateEndpoint() {
  return process.env.DUZOZA_UPDATE_ENDPOINT || defaultUpdateEndpoint();
}

/** @returns {Record<string, string>} */
export function buildDefines() {
  return { __DUZOZA_UPDATE_ENDPOINT__: JSON.stringify(updateEndpoint()) };
}
