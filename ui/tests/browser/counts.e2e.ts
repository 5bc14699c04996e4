// The numbers of one action and of one list agree from text to text: an agent is
// counted as an agent, an install (one file in one tool and place) as an install,
// and each text says which it counts.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { awaitAgentsHome, fileHarness } from './harness';
import { noticeTitles, row as agentsRow, script as agentsScript } from './fixtures';
import { PROJECT, openSection, replies, restoreFromAgentfile, row } from './workspace-fixture';

const harness = fileHarness();

/** The lines the Activity section shows, newest first; it is opened to read them. */
const journal = async (page: Page) => {
  await page
    .getByRole('button', { name: /^Activity/ })
    .first()
    .click();
  return page.locator('[data-section="activity"] .entry .text').allTextContents();
};

/** The texts of the division heads' counters, in list order. */
const groupCounts = (page: Page) => page.locator('.group-head .counter').allTextContents();

describe('counts of agents and installs', () => {
  it('gives one uninstall the same agents and installs in its question, its notice and Activity', async () => {
    // Two agents, four installs: Frontend Developer in three places, Backend Architect in one.
    const { page } = await harness.open(
      agentsScript({
        installs_reconcile: {
          value: [
            agentsRow({ slug: 'frontend' }),
            agentsRow({ slug: 'frontend', tool: 'codex' }),
            agentsRow({ slug: 'frontend', projectPath: '/p/app' }),
            agentsRow({ slug: 'backend', tool: 'codex', state: 'outdated' })
          ]
        }
      })
    );
    await awaitAgentsHome(page, { click: true });
    await page.getByRole('heading', { name: 'Engineering' }).waitFor();
    await page.getByRole('button', { name: 'Select', exact: true }).click();
    for (const name of ['Frontend Developer', 'Backend Architect'])
      await page.getByLabel(`Select ${name}`, { exact: true }).check();
    await page.getByRole('button', { name: /With selected/ }).click();
    await page.getByRole('menuitem', { name: /^Uninstall — remove from disk/ }).click();

    const dialog = page.getByRole('alertdialog', { name: 'Confirm delete' });
    expect(await dialog.getByRole('heading').textContent()).toBe('Uninstall 2 agents?');
    expect(await dialog.textContent()).toContain('Removes 4 installs from disk');
    await dialog.getByRole('button', { name: 'Uninstall 2' }).click();

    await expect.poll(() => noticeTitles(page)).toContain('Uninstalled 4 installs');
    await expect.poll(() => journal(page)).toContain('Removed 2 agents · 4 installs');
  });

  it('says an install count in "Your team" whose groups add up to it, agents and installs alike', async () => {
    const { page } = await openSection(
      harness,
      'teams',
      replies([
        row({ slug: 'engineering-sre' }),
        row({ slug: 'engineering-sre', tool: 'codex', projectPath: PROJECT }),
        row({ slug: 'engineering-frontend-developer' }),
        row({ slug: 'engineering-frontend-developer', tool: 'codex' }),
        row({ slug: 'testing-api-tester' })
      ])
    );
    await page.getByText('3 agents · 5 installs · 2 divisions').waitFor();
    expect(await groupCounts(page)).toEqual(['2 agents · 4 installs', '1 agent']);
  });

  it('counts the installs an Agentfile exports and restores, and the agents among them in Activity', async () => {
    const { page } = await openSection(
      harness,
      'teams',
      replies([row({ slug: 'engineering-sre' }), row({ slug: 'engineering-sre', tool: 'codex' })], {
        loadout_export: { value: 2 }
      })
    );
    await page.evaluate(() =>
      (window as any).__duzozaFake.script('shell:dialog.save', { value: '/home/u/Agentfile.json' })
    );
    await page.getByRole('button', { name: 'Export…' }).click();
    await page.locator('.toast-stack').getByText('Exported 2 installs').waitFor();

    await restoreFromAgentfile(page, [
      { slug: 'engineering-sre', tool: 'claudeCode', projectPath: null },
      { slug: 'engineering-sre', tool: 'codex', projectPath: null },
      { slug: 'testing-api-tester', tool: 'claudeCode', projectPath: null }
    ]);
    await page.locator('.toast-stack').getByText('Restored 3 installs').waitFor();
    await expect.poll(() => journal(page)).toContain('Exported 2 installs to /home/u/Agentfile.json');
    await expect.poll(() => journal(page)).toContain('Installed 2 agents · 3 installs');
  });

  it('heads a project with its agents and installs, and each of its groups the same way', async () => {
    const installed = [
      row({ slug: 'engineering-sre', projectPath: PROJECT }),
      row({ slug: 'engineering-sre', tool: 'codex', projectPath: PROJECT }),
      row({ slug: 'testing-api-tester', projectPath: PROJECT })
    ];
    const { page } = await openSection(harness, 'projects', replies(installed));
    await page.getByRole('button', { name: /site/ }).click();
    await expect.poll(() => page.locator('.projects .summary').textContent()).toBe('2 agents · 3 installs');
    expect(await groupCounts(page)).toEqual(['1 agent · 2 installs', '1 agent']);
  });
});
