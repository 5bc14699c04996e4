// A loopback server for the built page that answers as the desktop shell does:
// unknown paths get the boot document, HTML carries the content security policy
// with the boot script's digest, so a wrong digest shows up as a blank page here.
import { createServer, type Server } from 'node:http';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { join, normalize, resolve } from 'node:path';
import { contentTypeOf, inlineScripts, sha256 } from '../../../tools/embed-ui.mjs';

// The policy the shell serves, read from its own source so the two cannot drift:
// the string literals of its constant, joined as the compiler joins them.
function configuredPolicy(): string {
  const source = readFileSync(resolve(__dirname, '../../../src/shell/content_policy.cpp'), 'utf8');
  const constant = /k_policy\s*=\s*((?:\s*"(?:[^"\\]|\\.)*")+)\s*;/.exec(source);
  if (!constant) throw new Error('content_policy.cpp: no k_policy constant');
  return [...constant[1].matchAll(/"((?:[^"\\]|\\.)*)"/g)]
    .map((m) => m[1])
    .join('')
    .replace(/;\s*$/, '');
}
const CONFIGURED_POLICY = configuredPolicy();

export interface PageServer {
  origin: string;
  close(): Promise<void>;
}

export async function servePage(buildDir: string, options: { digests?: string[] } = {}): Promise<PageServer> {
  const index = readFileSync(join(buildDir, 'index.html'));
  const digests =
    options.digests ??
    (inlineScripts(index.toString('utf8')) as string[]).map((text) => `'${sha256(Buffer.from(text))}'`);
  const policy = `${CONFIGURED_POLICY}; script-src 'self' ${digests.join(' ')}`;

  const server: Server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url ?? '/', 'http://localhost').pathname);
    let file = normalize(join(buildDir, path));
    if (!file.startsWith(buildDir) || !existsSync(file) || statSync(file).isDirectory()) {
      file = join(buildDir, 'index.html');
    }
    const bytes = readFileSync(file);
    const headers: Record<string, string> = { 'content-type': contentTypeOf(file, bytes) };
    if (file.endsWith('.html')) headers['content-security-policy'] = policy;
    response.writeHead(200, headers);
    response.end(bytes);
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const address = server.address();
  if (!address || typeof address === 'string') throw new Error('no address');
  return {
    origin: `http://127.0.0.1:${address.port}`,
    close: () => new Promise((resolve) => server.close(() => resolve()))
  };
}
