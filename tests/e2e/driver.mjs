// What the end-to-end runner and the window benchmarks share: the children
// they start, waiting with a deadline, a free loopback port, and one
// WebDriver request.
import { createServer } from 'node:net';

// The child processes a runner starts, so that it can end those still
// running on every way out; `end` ends one.
export function childProcesses(end) {
  const children = new Set();
  return {
    track(child) {
      children.add(child);
      child.once('exit', () => children.delete(child));
      return child;
    },
    endAll() {
      for (const child of children) end(child);
    }
  };
}

export function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Polls `probe` until it returns something truthy, for at most `limit` ms; a
// throwing probe counts as not yet.
export async function waitFor(what, probe, limit) {
  const deadline = Date.now() + limit;
  let last;
  while (Date.now() < deadline) {
    try {
      last = await probe();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    await sleep(200);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last})`);
}

// One WebDriver request to the driver at `base`; resolves with the answer's value.
export async function webdriverRequest(base, method, path, body, limit) {
  const response = await fetch(base + path, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(limit)
  });
  const text = await response.text();
  const data = text ? JSON.parse(text) : {};
  if (!response.ok) {
    throw new Error(`${method} ${path}: ${response.status} ${JSON.stringify(data.value ?? data)}`);
  }
  return data.value;
}
