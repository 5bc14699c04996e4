// A small catalog, install rows and tool records for the section tests, and the
// helpers that re-script the fake shell and read its call log from the page.
import type { Locator, Page } from 'playwright-core';
import { expect } from 'vitest';
import type { FakeReply, FakeScript } from '../../src/lib/bridge/fake';
import type { Agent } from '../../src/lib/bridge/types';
import { catalogAgent, installedRow } from '../fixtures/records';

export const agent = (slug: string, name: string, category: string, extra: Partial<Agent> = {}) =>
  catalogAgent({ slug, name, category, description: `${name} works on ${category}.`, ...extra });

export const AGENTS = [
  agent('frontend', 'Frontend Developer', 'engineering'),
  agent('backend', 'Backend Architect', 'engineering'),
  agent('devops', 'DevOps Automator', 'engineering'),
  agent('ux', 'UX Researcher', 'design'),
  agent('brand', 'Brand Guardian', 'design')
];

export const CATEGORIES = [
  { slug: 'engineering', label: 'Engineering', icon: 'Code', color: '#3B82F6', count: 3 },
  { slug: 'design', label: 'Design', icon: 'Palette', color: '#EC4899', count: 2 }
];

/** An install row of an agent of this catalog, named as the catalog names it. */
export const row = (fields: Parameters<typeof installedRow>[0]) =>
  installedRow({ name: AGENTS.find((entry) => entry.slug === fields.slug)?.name ?? fields.slug, ...fields });

export const toolInfo = (tool: string, detected: boolean, installedCount = 0, extra: Record<string, unknown> = {}) => ({
  tool,
  label: tool,
  detected,
  scope: tool === 'cursor' ? 'project' : 'user',
  userDest: detected && tool !== 'cursor' ? `/home/u/.${tool}/agents` : null,
  installedCount,
  customPath: null,
  ...extra
});

export function script(replies: Record<string, FakeReply | FakeReply[]> = {}): FakeScript {
  return {
    replies: {
      catalog_configured: { value: true },
      corpus_list: { value: AGENTS },
      corpus_categories: { value: CATEGORIES },
      installs_reconcile: { value: [] },
      tools_list: { value: [toolInfo('claudeCode', true), toolInfo('codex', true)] },
      tool_versions: { value: [] },
      settings_get: { value: {} },
      install_agent: { value: {} },
      uninstall_agent: { value: { backups: [] } },
      update_agent: { value: {} },
      track_agent: { value: {} },
      ...replies
    }
  };
}

/** Replaces a command's scripted reply from now on. */
export function rescript(page: Page, name: string, reply: FakeReply | FakeReply[]): Promise<void> {
  return page.evaluate(([n, r]) => (window as any).__duzozaFake.script(n, r), [name, reply] as const);
}

export interface Call {
  name: string;
  args: Record<string, any>;
}

/** The commands called so far, with their arguments. */
export function calls(page: Page, name?: string): Promise<Call[]> {
  return page.evaluate(
    (wanted) =>
      (window as any).__duzozaFake.calls
        .filter((call: any) => call.kind === 'invoke' && (!wanted || call.name === wanted))
        .map((call: any) => ({ name: call.name, args: call.args })),
    name
  );
}

/**
 * Dismisses a delete confirmation with `key` and finds it closed, the dialog it was
 * asked over still open, and nothing uninstalled.
 */
export async function dismissDelete(page: Page, confirm: Locator, over: Locator, key: 'Enter' | 'Escape') {
  await confirm.waitFor();
  await page.keyboard.press(key);
  await expect.poll(() => confirm.count()).toBe(0);
  expect(await over.count()).toBe(1);
  expect(await calls(page, 'uninstall_agent')).toEqual([]);
}

/** Answers the oldest held call of a command. */
export function release(page: Page, name: string, reply: { value: unknown } | { error: unknown }): Promise<boolean> {
  return page.evaluate(([n, r]) => (window as any).__duzozaFake.release(n, r), [name, reply] as const);
}

export function held(page: Page): Promise<string[]> {
  return page.evaluate(() => (window as any).__duzozaFake.held());
}

export const noticeTitles = (page: Page) => page.locator('.toast-stack .title').allTextContents();

/** The texts of the elements, blanks collapsed. */
export async function texts(locator: Locator): Promise<string[]> {
  return (await locator.allTextContents()).map((text) => text.replace(/\s+/g, ' ').trim());
}
