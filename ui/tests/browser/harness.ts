// Shared set-up of the browser tests: Debian's Chromium through playwright-core
// (never a downloaded browser), the built page on loopback, and the fake shell
// injected before any page script runs.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { installFakeShell, type FakeScript } from '../../src/lib/bridge/fake';
import { servePage, type PageServer } from './server';

export const BUILD_DIR = resolve(__dirname, '../../build');

export interface Harness {
  server: PageServer;
  browser: Browser;
  open(script: FakeScript, options?: { path?: string; dark?: boolean; storage?: Record<string, string> }): Promise<{ page: Page; context: BrowserContext; errors: string[] }>;
  close(): Promise<void>;
}

export async function startHarness(): Promise<Harness> {
  const server = await servePage(BUILD_DIR);
  const profile = mkdtempSync(join(tmpdir(), 'duzoza-chromium-'));
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync'
    ],
    // Playwright gives every launch a fresh profile folder under this one.
    artifactsDir: profile
  });
  const contexts: BrowserContext[] = [];
  return {
    server,
    browser,
    async open(script, options = {}) {
      const context = await browser.newContext({ colorScheme: options.dark ? 'dark' : 'light', locale: 'en-US' });
      contexts.push(context);
      const storage = options.storage ?? {};
      await context.addInitScript({
        content: `(${installFakeShell.toString()})(window, ${JSON.stringify(script)});
          for (const [k, v] of Object.entries(${JSON.stringify(storage)})) localStorage.setItem(k, v);`
      });
      const page = await context.newPage();
      const errors: string[] = [];
      page.on('pageerror', (error) => errors.push(String(error)));
      page.on('console', (message) => {
        if (message.type() === 'error') errors.push(message.text());
      });
      await page.goto(server.origin + (options.path ?? '/'));
      return { page, context, errors };
    },
    async close() {
      for (const context of contexts) await context.close().catch(() => {});
      await browser.close();
      await server.close();
      rmSync(profile, { recursive: true, force: true });
    }
  };
}

/** The fake shell's call log, read from the page. */
export function commandNames(page: Page): Promise<string[]> {
  return page.evaluate(() => (window as any).__duzozaFake.commandNames());
}
