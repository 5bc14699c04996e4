import { describe, expect, it } from 'vitest';
import { fileHarness } from './harness';
import { dismissDelete, rescript } from './fixtures';
import { PROJECT, callsOf, openSection, replies, row, tools } from './workspace-fixture';

const harness = fileHarness();

async function openDeploy(installed: unknown[]) {
  const opened = await openSection(harness, 'projects', replies(installed));
  const { page } = opened;
  await page.getByRole('button', { name: /site/ }).first().click();
  await page.getByRole('button', { name: 'Deploy…' }).click();
  const dialog = page.getByRole('dialog', { name: 'Deploy into site' });
  await dialog.waitFor();
  return { ...opened, dialog };
}

const cell = (dialog: import('playwright-core').Locator, tool: string) =>
  dialog.getByRole('button', { name: new RegExp(`^(Install into|Remove from) ${tool} site$`) });

describe('deploy dialog', () => {
  it('opens on the roster and asks before removing it from a tool when a file is untracked', async () => {
    const { page, dialog } = await openDeploy([
      row({ slug: 'engineering-sre', projectPath: PROJECT }),
      row({ slug: 'testing-api-tester', projectPath: PROJECT, state: 'foreign' })
    ]);
    expect(await dialog.getByRole('button', { name: /Current roster/ }).getAttribute('aria-pressed')).toBe('true');
    const claude = cell(dialog, 'Claude Code');
    await expect.poll(() => claude.textContent()).toContain('all 2');
    expect(await claude.getAttribute('aria-label')).toBe('Remove from Claude Code site');
    await claude.click();
    const confirm = page.getByRole('dialog', { name: 'Delete 2 files from Claude Code?' });
    // Escape closes the confirmation alone.
    await dismissDelete(page, confirm, dialog, 'Escape');

    await claude.click();
    // The untracked file is the user's own: the removal keeps a copy.
    await rescript(page, 'uninstall_agent', [
      { value: { backups: [] } },
      { value: { backups: ['/d/backups/testing-api-tester.md.1.bak'] } }
    ]);
    await confirm.getByRole('button', { name: 'Delete 2' }).click();
    await expect
      .poll(() => callsOf(page, 'uninstall_agent'))
      .toEqual([
        { slug: 'engineering-sre', tool: 'claudeCode', projectPath: PROJECT },
        { slug: 'testing-api-tester', tool: 'claudeCode', projectPath: PROJECT }
      ]);
    await page.locator('.toast-stack').getByText('Removed 2 agents from Claude Code · 1 backup kept').waitFor();
    await page.keyboard.press('Escape');
    await expect.poll(() => dialog.count()).toBe(0);
  });

  it('hides "This project" while a query is typed and picks the first item left', async () => {
    const { dialog } = await openDeploy([row({ slug: 'engineering-sre', projectPath: PROJECT })]);
    expect(await dialog.getByRole('group', { name: 'This project' }).count()).toBe(1);
    await dialog.getByLabel('Search what to deploy').fill('api tester');
    await expect.poll(() => dialog.getByRole('group', { name: 'This project' }).count()).toBe(0);
    const picked = dialog.locator('[aria-pressed=true].item');
    await expect.poll(() => picked.textContent()).toContain('API Tester');
    await dialog.getByLabel('Search what to deploy').fill('nothing at all');
    await dialog.getByText('No matches for “nothing at all”.').waitFor();
    await dialog.getByText('Pick something on the left to deploy.').waitFor();
  });

  it('installs the three missing agents of a preset that shows 2/5', async () => {
    const { page, dialog } = await openDeploy([
      row({ slug: 'engineering-frontend-developer', projectPath: PROJECT }),
      row({ slug: 'engineering-backend-architect', projectPath: PROJECT })
    ]);
    await dialog.getByRole('button', { name: /Ship It \(Web\)/ }).click();
    const claude = cell(dialog, 'Claude Code');
    await expect.poll(() => claude.textContent()).toContain('2/5');
    expect(await claude.getAttribute('title')).toBe('Claude Code · 2/5');
    expect(await cell(dialog, 'Codex').textContent()).toContain('Install');
    await claude.click();
    await expect
      .poll(() => callsOf(page, 'install_agent'))
      .toEqual(
        ['engineering-devops-automator', 'engineering-sre', 'testing-api-tester'].map((slug) => ({
          slug,
          tool: 'claudeCode',
          projectPath: PROJECT
        }))
      );
    await page.locator('.toast-stack').getByText('Installed 3 agents → Claude Code · site').waitFor();
    // Two divisions: the agent count line names them, the groups start closed.
    await dialog.getByText('5 agents · 2 divisions').waitFor();
    const head = dialog.locator('.detail').getByRole('button', { name: /^Engineering/ });
    expect(await head.getAttribute('aria-expanded')).toBe('false');

    // An opened group closes again when the pick changes, also on a return to this pick.
    await head.click();
    expect(await head.getAttribute('aria-expanded')).toBe('true');
    await dialog.getByRole('button', { name: /Current roster/ }).click();
    await expect.poll(() => dialog.locator('.pick-head h2').textContent()).toBe('Current roster');
    await dialog.getByRole('button', { name: /Ship It \(Web\)/ }).click();
    await dialog.getByText('5 agents · 2 divisions').waitFor();
    expect(await head.getAttribute('aria-expanded')).toBe('false');
  });

  it('explains how a tool is found when none is, and leads to Tools', async () => {
    const undetected = tools.map((tool) => ({ ...tool, detected: false }));
    const opened = await openSection(harness, 'projects', replies([], { tools_list: { value: undetected } }), {
      storage: { 'duzoza-agents:projects:v1': JSON.stringify([PROJECT]) }
    });
    const { page } = opened;
    await page.getByRole('button', { name: /site/ }).first().click();
    await page.getByRole('button', { name: 'Deploy…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Deploy into site' });
    await dialog.getByText('No supported tools detected on this device.').waitFor();
    expect(await dialog.getByText(/found by its folder in your home folder/).count()).toBe(1);
    await dialog.getByRole('button', { name: 'Open Tools' }).click();
    await expect.poll(() => dialog.count()).toBe(0);
    await expect.poll(() => page.locator('.titlebar .title').textContent()).toBe('Tools');
  });

  it('keeps Tab and Shift+Tab inside the dialog', async () => {
    const { page, dialog } = await openDeploy([row({ slug: 'engineering-sre', projectPath: PROJECT })]);
    const inside = () => dialog.evaluate((element) => element.contains(document.activeElement));
    await expect.poll(inside).toBe(true);
    for (let step = 0; step < 30; step++) {
      await page.keyboard.press(step % 3 === 2 ? 'Shift+Tab' : 'Tab');
      expect(await inside(), `step ${step}`).toBe(true);
    }
  });
});
