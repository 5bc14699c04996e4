// Shared set-up of the browser tests: Debian's Chromium through playwright-core
// (never a downloaded browser), the built page on loopback, and the fake shell
// injected before any page script runs.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { afterAll, beforeAll, expect } from 'vitest';
import { installFakeShell, type FakeScript } from '../../src/lib/bridge/fake';
import { servePage, type PageServer } from './server';

export const BUILD_DIR = resolve(__dirname, '../../build');

export interface Harness {
  server: PageServer;
  browser: Browser;
  open(
    script: FakeScript,
    options?: {
      path?: string;
      dark?: boolean;
      storage?: Record<string, string>;
      clock?: boolean;
      /** The browser's language: navigator.language, navigator.languages and Accept-Language. */
      locale?: string;
      /** A script run in the page before any of its own. */
      initScript?: string;
    }
  ): Promise<{ page: Page; context: BrowserContext; errors: string[] }>;
  close(): Promise<void>;
}

function launchBrowser(profile: string): Promise<Browser> {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    // Bounded: a browser that hangs while starting fails the run instead of stalling it.
    timeout: 30000,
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
    // Playwright itself passes Chromium a fresh --user-data-dir (a temporary folder it
    // removes on close; it refuses one in args); downloads and traces land here.
    artifactsDir: profile
  });
}

export async function startHarness(): Promise<Harness> {
  const server = await servePage(BUILD_DIR);
  const profile = mkdtempSync(join(tmpdir(), 'duzoza-chromium-'));
  // A browser that does not start must not leave the server holding the test run open.
  const browser = await launchBrowser(profile).catch(async (error) => {
    await server.close();
    rmSync(profile, { recursive: true, force: true });
    throw error;
  });
  const contexts: BrowserContext[] = [];
  return {
    server,
    browser,
    async open(script, options = {}) {
      const context = await browser.newContext({
        colorScheme: options.dark ? 'dark' : 'light',
        locale: options.locale ?? 'en-US'
      });
      contexts.push(context);
      await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.origin });
      // A controllable clock for the tests that step through the page's timers.
      if (options.clock) await context.clock.install();
      const storage = options.storage ?? {};
      await context.addInitScript({
        content: `(${installFakeShell.toString()})(window, ${JSON.stringify(script)});
          for (const [k, v] of Object.entries(${JSON.stringify(storage)})) localStorage.setItem(k, v);`
      });
      if (options.initScript) await context.addInitScript({ content: options.initScript });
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

/**
 * The harness of a test file: started before its first test and closed after its
 * last. Its members are there once the tests run, not while the file is read.
 */
export function fileHarness(): Harness {
  let started: Harness | undefined;
  beforeAll(async () => {
    started = await startHarness();
  });
  afterAll(async () => {
    await started?.close();
  });
  const current = () => {
    if (!started) throw new Error('the harness starts before the first test');
    return started;
  };
  return {
    get server() {
      return current().server;
    },
    get browser() {
      return current().browser;
    },
    open: (script, options) => current().open(script, options),
    close: () => current().close()
  };
}

/** The fake shell's call log, read from the page. */
export function commandNames(page: Page): Promise<string[]> {
  return page.evaluate(() => (window as any).__duzozaFake.commandNames());
}

/** A division's button on the Agents home, found by the start of its name. */
export const divisionButton = (page: Page, label = 'Engineering') =>
  page.getByRole('button', { name: new RegExp(`^${label}`) }).first();

/**
 * Sizes the window and waits until start-up has sent `command` and the Agents home
 * lists the Engineering division; with `click`, opens that division.
 */
export async function awaitAgentsHome(
  page: Page,
  options: { width?: number; height?: number; command?: string; click?: boolean } = {}
) {
  await page.setViewportSize({ width: options.width ?? 1200, height: options.height ?? 760 });
  await expect.poll(() => commandNames(page)).toContain(options.command ?? 'catalog_configured');
  const division = divisionButton(page);
  await (options.click ? division.click() : division.waitFor());
}
