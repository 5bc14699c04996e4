import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import type { FakeReply } from '../../src/lib/bridge/fake';
import { commandNames, divisionButton, fileHarness } from './harness';
import { dashboardReplies } from './dash-fixtures';
import { calls, noticeTitles, rescript, row, script, texts, toolInfo } from './fixtures';

const harness = fileHarness();

async function openTools(replies: Record<string, FakeReply | FakeReply[]> = {}) {
  const { page } = await harness.open(script(replies));
  await page.setViewportSize({ width: 1200, height: 760 });
  // The first choice reads the tool list as it is when the section opens: open it
  // once start-up has its answer.
  await divisionButton(page).waitFor();
  await page.keyboard.press('Control+2');
  await expect.poll(() => commandNames(page)).toContain('tool_versions');
  await page.getByRole('tablist', { name: 'Filter tools' }).waitFor();
  return page;
}

const lens = (page: Page, name: string) =>
  page.getByRole('tablist', { name: 'Filter tools' }).getByRole('tab', { name, exact: true }).click();
const listed = (page: Page) => texts(page.locator('.tools .rows .name'));
const detailHeading = (page: Page) => page.locator('.tools .detail h2').textContent();

describe('tools section', () => {
  it('shows only the empty text on a machine where nothing is detected or installed', async () => {
    const page = await openTools({ tools_list: { value: [toolInfo('claudeCode', false), toolInfo('codex', false)] } });
    await page.getByText('No tools detected on this device yet.').waitFor();
    expect(await listed(page)).toEqual([]);
    expect(await page.getByText('Select a tool to manage the agents deployed in it.').count()).toBe(1);
    // It says where a tool is looked for, and the lens that lists every tool is a click away.
    expect(await page.getByText(/found by its folder in your home folder, for example ~\/\.claude/).count()).toBe(1);
    await page.getByRole('button', { name: 'Show all tools' }).click();
    await expect.poll(() => listed(page)).toContain('Claude Code');
    expect(await page.getByRole('tab', { name: 'All', exact: true }).getAttribute('aria-selected')).toBe('true');
  });

  it('lists tools it cannot install into only under Not installed and All', async () => {
    const page = await openTools({
      tools_list: { value: [toolInfo('claudeCode', true, 1), toolInfo('codex', false)] },
      // Not detected, but it holds a file: still present.
      installs_reconcile: { value: [row({ slug: 'frontend', tool: 'codex', state: 'removed' })] }
    });
    await expect.poll(() => listed(page)).toEqual(['Claude Code', 'Codex']);
    await lens(page, 'Not installed');
    await expect.poll(() => listed(page)).not.toContain('Claude Code');
    const names = await listed(page);
    expect(names).toContain('Aider');
    expect(names).not.toContain('Codex');
    await lens(page, 'All');
    await expect.poll(() => listed(page)).toContain('Claude Code');
    expect(await listed(page)).toContain('Aider');
    await page.getByRole('button', { name: /^Aider/ }).click();
    await expect.poll(() => detailHeading(page)).toBe('Aider');
    const detail = page.locator('.tools .detail');
    expect(await detail.textContent()).toContain('This tool is in the catalog, but the app can');
    expect(await detail.locator('.facts').textContent()).toMatch(/project-scoped\s*· Not detected/);
    expect(await detail.getByLabel('Default install target').count()).toBe(0);
    expect(await detail.getByRole('button', { name: /Reveal|Location/ }).count()).toBe(0);
  });

  it('chooses the tool with the most installs first and syncs every row that is not in sync', async () => {
    const page = await openTools({
      tools_list: { value: [toolInfo('claudeCode', true, 1), toolInfo('codex', true, 4)] },
      installs_reconcile: {
        value: [
          row({ slug: 'frontend', tool: 'codex' }),
          row({ slug: 'backend', tool: 'codex', state: 'removed' }),
          row({ slug: 'ux', tool: 'codex', state: 'foreign', projectPath: '/p/app' }),
          row({ slug: 'brand', tool: 'codex', state: 'modified' }),
          row({ slug: 'devops', state: 'outdated' })
        ]
      }
    });
    await expect.poll(() => detailHeading(page)).toBe('Codex');
    await page.getByRole('button', { name: 'Sync to catalog' }).click();
    // The edited file and the untracked one are the user's: asked first.
    await page
      .getByRole('dialog', { name: 'Replace 2 changed files?' })
      .getByRole('button', { name: 'Replace 2' })
      .click();
    await expect.poll(() => noticeTitles(page)).toContain('Synced 3 installs');
    expect((await calls(page, 'update_agent')).map((call) => call.args)).toEqual([
      { slug: 'backend', tool: 'codex', projectPath: null },
      { slug: 'brand', tool: 'codex', projectPath: null },
      { slug: 'ux', tool: 'codex', projectPath: '/p/app' }
    ]);
  });

  it('says how an undetected tool is found and creates its agents folder, after which it is detected', async () => {
    const gemini = (detected: boolean) =>
      toolInfo('geminiCli', detected, 0, {
        label: 'Gemini CLI',
        userDest: detected ? '/home/u/.gemini/agents' : null
      });
    const page = await openTools({
      tools_list: { value: [toolInfo('claudeCode', true, 0), gemini(false)] },
      tool_folder_create: { value: '/home/u/.gemini/agents' }
    });
    // Each tool row says its state in a word.
    const toolRow = (name: RegExp) => page.locator('.tools .rows').getByRole('button', { name });
    await expect
      .poll(() =>
        toolRow(/^Claude Code/)
          .locator('.detect-word')
          .textContent()
      )
      .toBe('Detected');
    await lens(page, 'Not installed');
    const geminiRow = toolRow(/^Gemini CLI/);
    await expect.poll(() => geminiRow.locator('.detect-word').textContent()).toBe('Not detected');
    await geminiRow.click();
    await expect.poll(() => detailHeading(page)).toBe('Gemini CLI');
    const pane = page.getByTestId('tool-undetected');
    const said = (await pane.textContent())!.replace(/\s+/g, ' ');
    expect(said).toContain('Gemini CLI was not found: this app looks for ~/.gemini/agents or ~/.gemini/settings.json.');
    // The pane does not send the user to an install that does not offer the tool.
    expect(await page.locator('.tools .detail').textContent()).not.toContain('Open an agent and choose Install');
    await rescript(page, 'tools_list', { value: [toolInfo('claudeCode', true, 0), gemini(true)] });
    await pane.getByRole('button', { name: 'Create ~/.gemini/agents' }).click();
    await expect.poll(() => noticeTitles(page)).toContain('Created /home/u/.gemini/agents');
    expect(await calls(page, 'tool_folder_create')).toEqual([
      { name: 'tool_folder_create', args: { tool: 'geminiCli' } }
    ]);
    await expect.poll(() => pane.count()).toBe(0);
    await expect.poll(() => geminiRow.locator('.detect-word').textContent()).toBe('Detected');
    expect(await page.getByRole('tab', { name: 'Installed', exact: true }).getAttribute('aria-selected')).toBe('true');
  });

  it('asks before removing all, and counts rows rather than agents', async () => {
    const page = await openTools({
      tools_list: { value: [toolInfo('claudeCode', true, 3)] },
      installs_reconcile: {
        value: [
          row({ slug: 'ux' }),
          row({ slug: 'ux', projectPath: '/p/a' }),
          row({ slug: 'ux', state: 'foreign', projectPath: '/p/b' })
        ]
      }
    });
    await expect.poll(() => detailHeading(page)).toBe('Claude Code');
    // Three files of one agent: the list and the detail count installs, not agents.
    expect(
      await page
        .locator('.tools .rows')
        .getByRole('button', { name: /^Claude Code/ })
        .textContent()
    ).toContain('3 installs');
    expect(await page.locator('.tools .detail .list-head .count').textContent()).toContain('3 installs');
    await page.getByRole('button', { name: 'Remove all' }).click();
    const dialog = page.getByRole('alertdialog', { name: 'Remove all from Claude Code?' });
    await dialog.waitFor();
    expect(await dialog.textContent()).toContain('This deletes 3 agent files from disk');
    // It names where the files go from: the user folder and each project folder.
    expect(await texts(dialog.getByTestId('remove-all-places').locator('li'))).toEqual([
      'Global /home/u/.claudeCode/agents 1',
      'a /p/a 1',
      'b /p/b 1'
    ]);
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await expect.poll(() => dialog.count()).toBe(0);
    expect(await calls(page, 'uninstall_agent')).toEqual([]);
    await page.getByRole('button', { name: 'Remove all' }).click();
    await dialog.getByRole('button', { name: 'Remove 3' }).click();
    await expect.poll(() => noticeTitles(page)).toContain('Removed 3 installs');
    expect((await calls(page, 'uninstall_agent')).length).toBe(3);
  });

  it("asks before a row replaces or removes a file that is the user's own, and not otherwise", async () => {
    const page = await openTools({
      tools_list: { value: [toolInfo('claudeCode', true, 3)] },
      installs_reconcile: {
        value: [
          row({ slug: 'frontend', state: 'foreign' }),
          row({ slug: 'backend', state: 'modified' }),
          row({ slug: 'devops', state: 'outdated' })
        ]
      }
    });
    await expect.poll(() => detailHeading(page)).toBe('Claude Code');
    await page.locator('.tools .detail .group-head').click();
    const agentRow = (name: string) => page.locator('.tools .detail .agent-row', { hasText: name });
    const cases = [
      { slug: 'devops', name: 'DevOps Automator', action: 'Update from catalog', ask: null, command: 'update_agent' },
      {
        slug: 'backend',
        name: 'Backend Architect',
        action: 'Update from catalog',
        ask: 'Replace 1 changed file?',
        command: 'update_agent'
      },
      {
        slug: 'frontend',
        name: 'Frontend Developer',
        action: 'Update from catalog',
        ask: 'Replace 1 changed file?',
        command: 'update_agent'
      },
      {
        slug: 'frontend',
        name: 'Frontend Developer',
        action: 'Remove',
        ask: 'Delete the untracked file of Frontend Developer?',
        command: 'uninstall_agent'
      },
      { slug: 'backend', name: 'Backend Architect', action: 'Remove', ask: null, command: 'uninstall_agent' }
    ];
    for (const { slug, name, action, ask, command } of cases) {
      const before = (await calls(page, command)).length;
      await agentRow(name).getByRole('button', { name: action, exact: true }).click();
      if (ask) {
        const dialog = page.getByRole(action === 'Remove' ? 'alertdialog' : 'dialog', { name: ask });
        await dialog.getByRole('button', { name: 'Cancel' }).click();
        await expect.poll(() => dialog.count()).toBe(0);
        expect((await calls(page, command)).length).toBe(before);
        await agentRow(name).getByRole('button', { name: action, exact: true }).click();
        await dialog.getByRole('button', { name: action === 'Remove' ? 'Delete' : 'Replace 1' }).click();
      }
      await expect.poll(async () => (await calls(page, command)).length).toBe(before + 1);
      expect([name, (await calls(page, command))[before].args.slug]).toEqual([name, slug]);
    }
  });

  it('deletes the tool entry from the stored paths on Reset, keeping the others', async () => {
    const stored = { theme: 'dark', toolPaths: { claudeCode: '/mnt/c/Users/me', codex: '/srv/codex' } };
    const page = await openTools({
      tools_list: { value: [toolInfo('claudeCode', true, 1, { customPath: '/mnt/c/Users/me' })] },
      settings_get: { value: stored },
      settings_set: { value: { ...stored, toolPaths: { codex: '/srv/codex' } } }
    });
    await expect.poll(() => detailHeading(page)).toBe('Claude Code');
    await page.getByRole('button', { name: 'Location' }).click();
    await page.getByRole('button', { name: 'Reset to default' }).click();
    await expect.poll(() => calls(page, 'settings_set')).toHaveLength(1);
    const [sent] = await calls(page, 'settings_set');
    expect(sent.args.settings).toEqual({ theme: 'dark', toolPaths: { codex: '/srv/codex' } });
    // The tools are asked for again, so the new base shows.
    await expect
      .poll(async () => (await commandNames(page)).lastIndexOf('tools_list'))
      .toBeGreaterThan((await commandNames(page)).indexOf('settings_set'));
  });

  it('expands the groups that match the filter and opens the diff of a changed row', async () => {
    const page = await openTools({
      tools_list: { value: [toolInfo('claudeCode', true, 2)] },
      installs_reconcile: { value: [row({ slug: 'frontend', state: 'modified' }), row({ slug: 'ux' })] },
      agent_diff: {
        value: { dest: '/home/u/.claude/agents/frontend.md', onDisk: 'a\nmine\nc', proposed: 'a\nc\nd', differs: true }
      }
    });
    await expect.poll(() => detailHeading(page)).toBe('Claude Code');
    // A newly chosen tool shows every group collapsed.
    const heads = page.locator('.tools .detail [aria-expanded]');
    await expect
      .poll(() => heads.evaluateAll((els) => els.map((el) => el.getAttribute('aria-expanded'))))
      .toEqual(['false', 'false']);
    await page.getByLabel('Filter agents').fill('front');
    await expect.poll(() => texts(page.locator('.tools .detail .agent-name'))).toEqual(['Frontend Developer']);
    await page.getByRole('button', { name: 'See what differs' }).click();
    const diff = page.getByRole('dialog', { name: 'Frontend Developer diff' });
    await diff.getByText('mine').waitFor();
    expect(await texts(diff.locator('.stats'))).toEqual(['+1 −1']);
    expect(await diff.locator('.dest').textContent()).toBe('/home/u/.claude/agents/frontend.md');
    await diff.locator('footer').getByRole('button', { name: 'Close' }).click();
    await expect.poll(() => diff.count()).toBe(0);
    await page.getByLabel('Filter agents').fill('');
    await expect.poll(() => page.locator('.tools .detail .agent-name').count()).toBe(0);
  });

  it.each(['en', 'de'] as const)('fits the agent filter inside its pane at 800 pixels (%s)', async (locale) => {
    const { page } = await harness.open(
      { replies: dashboardReplies() },
      { locale, storage: { 'duzoza-agents:default-section': 'tools' } }
    );
    await page.setViewportSize({ width: 800, height: 700 });
    await expect.poll(() => commandNames(page)).toContain('tool_versions');
    await page.locator('.tool-row').first().click();
    const filter = page.locator('.detail .filter');
    await filter.waitFor();
    const [field, pane] = await Promise.all([
      filter.evaluate((el) => el.getBoundingClientRect().right),
      page.locator('.detail-pane').evaluate((el) => el.getBoundingClientRect().right)
    ]);
    expect(field).toBeLessThanOrEqual(pane);
  });
});
