// A small catalog and install rows for the browser tests of the Teams, Projects,
// Runbooks and Activity sections and the deploy dialog.
import type { Locator, Page } from 'playwright-core';
import { expect } from 'vitest';
import { installedRow } from '../fixtures/records';
import { commandNames, type Harness } from './harness';

export const PROJECT = '/home/u/code/site';

/** A deploy button opens the install matrix titled `title`. */
export async function expectMatrixOpens(page: Page, button: Locator, title: string) {
  await button.click();
  await page.getByRole('dialog', { name: title }).waitFor();
}

const CATEGORIES = [
  ['engineering', 'Engineering', 'Code', '#3b82f6'],
  ['design', 'Design', 'Palette', '#ec4899'],
  ['testing', 'Testing', 'FlaskConical', '#10b981']
];
export const categories = CATEGORIES.map(([slug, label, icon, color]) => ({ slug, label, icon, color, count: 0 }));

const AGENTS: [string, string, string, string | null][] = [
  ['engineering-frontend-developer', 'Frontend Developer', 'engineering', '🎨'],
  ['engineering-backend-architect', 'Backend Architect', 'engineering', '🏗️'],
  ['engineering-devops-automator', 'DevOps Automator', 'engineering', null],
  ['engineering-sre', 'SRE', 'engineering', '🚒'],
  ['testing-api-tester', 'API Tester', 'testing', '🧪'],
  ['design-ui-designer', 'UI Designer', 'design', '🖌️']
];
export const agents = AGENTS.map(([slug, name, category, emoji]) => ({
  slug,
  name,
  description: `${name} agent`,
  category,
  emoji,
  color: null,
  vibe: null,
  body: ''
}));

/** An install row of an agent of this catalog, named as the catalog names it. */
export const row = (fields: Parameters<typeof installedRow>[0]) =>
  installedRow({ name: agents.find((agent) => agent.slug === fields.slug)?.name ?? fields.slug, ...fields });

/** Chooses a file in the Teams section's Restore… picker: an Agentfile given as an object, or a text of its own. */
export function chooseRestoreFile(page: Page, contents: object | string, name = 'Agentfile.json') {
  return page.locator('input[type=file]').setInputFiles({
    name,
    mimeType: 'application/json',
    buffer: Buffer.from(typeof contents === 'string' ? contents : JSON.stringify(contents))
  });
}

export interface AgentfileInstall {
  slug: string;
  tool: string;
  projectPath: string | null;
}

/** An Agentfile that lists these installs. */
export const agentfileOf = (installs: AgentfileInstall[]) => ({ agentfile: 1, installs });

/** Chooses an Agentfile of these installs in Restore… and confirms its summary. */
export async function restoreFromAgentfile(page: Page, installs: AgentfileInstall[]) {
  await chooseRestoreFile(page, agentfileOf(installs));
  await page.getByRole('dialog', { name: 'Restore from Agentfile' }).getByRole('button', { name: 'Confirm' }).click();
}

export const tools = ['claudeCode', 'codex', 'cursor'].map((tool) => ({
  tool,
  label: tool,
  detected: true,
  scope: 'user',
  userDest: null,
  installedCount: 0,
  customPath: null
}));

export function replies(installed: unknown[], extra: Record<string, unknown> = {}) {
  return {
    catalog_configured: { value: true },
    corpus_list: { value: agents },
    corpus_categories: { value: categories },
    installs_reconcile: { value: installed },
    tools_list: { value: tools },
    install_agent: { value: {} },
    uninstall_agent: { value: { backups: [] } },
    project_forget: { value: null },
    ...extra
  };
}

/** Opens the page on a section once start-up has sent its commands. */
export async function openSection(
  harness: Harness,
  section: string,
  script: Record<string, unknown>,
  options: Parameters<Harness['open']>[1] = {}
) {
  const opened = await harness.open({ replies: script as never }, options);
  // Generous: a loaded machine starts the page slowly; this bounds a hang, it judges no speed.
  await expect.poll(() => commandNames(opened.page), { timeout: 20000 }).toContain('catalog_configured');
  const labels: Record<string, string> = {
    teams: 'Teams',
    projects: 'Projects',
    runbooks: 'Runbooks',
    activity: 'Activity'
  };
  await opened.page.getByRole('button', { name: new RegExp(`^${labels[section]}`) }).click();
  await expect
    .poll(() => opened.page.locator('.titlebar .title').textContent(), { timeout: 20000 })
    .toBe(labels[section]);
  return opened;
}

/** The calls of one command the page has sent so far, with their arguments. */
export function callsOf(page: Page, name: string): Promise<Record<string, unknown>[]> {
  return page.evaluate(
    (n) => (window as any).__duzozaFake.calls.filter((c: any) => c.name === n).map((c: any) => c.args),
    name
  );
}
