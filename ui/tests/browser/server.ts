// A loopback server for the built page that answers as the desktop shell does:
// unknown paths get the boot document, HTML carries the content security policy
// with the boot script's digest, so a wrong digest shows up as a blank page here.
import { createServer, type Server } from 'node:http';
import { existsSync, readFileSync, statSync } from 'node:fs';
import { join, normalize } from 'node:path';
import { contentTypeOf, inlineScripts, sha256 } from '../../../tools/embed-ui.mjs';

const CONFIGURED_POLICY = [
  "default-src 'self'",
  "connect-src 'self' https://api.github.com https://github.com https://codeload.github.com https://objects.githubusercontent.com https://raw.githubusercontent.com https://zavuvuzed.example",
  "img-src 'self' data: https://raw.githubusercontent.com https://avatars.githubusercontent.com",
  "style-src 'self' 'unsafe-inline'",
  "font-src 'self' data:",
  "object-src 'none'",
  "base-uri 'self'",
  "frame-ancestors 'none'"
].join('; ');

export interface PageServer {
  origin: string;
  close(): Promise<void>;
}

export async function servePage(buildDir: string, options: { digests?: string[] } = {}): Promise<PageServer> {
  const index = readFileSync(join(buildDir, 'index.html'));
  const digests = options.digests ?? (inlineScripts(index.toString('utf8')) as string[]).map((text) => `'${sha256(Buffer.from(text))}'`);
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
