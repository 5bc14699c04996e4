import { describe, expect, it } from 'vitest';
import { fileHarness } from './harness';
import {
  PROJECT,
  agentfileOf,
  callsOf,
  chooseRestoreFile,
  expectMatrixOpens,
  openSection,
  replies,
  restoreFromAgentfile,
  row
} from './workspace-fixture';

const harness = fileHarness();

const savedTeams = (teams: unknown[]) => ({ 'duzoza-agents:teams:v1': JSON.stringify({ v: 1, teams }) });

describe('teams section', () => {
  it('shows a saved team whose agents all left the catalog with 0, the note, and a working Deploy…', async () => {
    const gone = {
      id: 't1',
      name: 'Old crew',
      agents: ['gone-one', 'gone-two'],
      createdAt: '2025-01-01T00:00:00.000Z'
    };
    const { page } = await openSection(harness, 'teams', replies([]), { storage: savedTeams([gone]) });
    await page.getByRole('tab', { name: 'Team presets' }).click();
    const card = page.getByRole('button', { name: /^Old crew/ });
    await expect.poll(() => card.textContent()).toContain('0 agents');
    await card.click();
    await page.getByRole('heading', { name: 'Old crew' }).waitFor();
    await page.getByText("2 agents in this team aren't in your catalog yet — they'll be skipped on deploy.").waitFor();
    await expectMatrixOpens(page, page.getByRole('button', { name: 'Deploy…' }), 'Deploy Old crew');
    // A visible way back to the cards.
    await page.keyboard.press('Escape');
    await expect.poll(() => page.getByRole('dialog', { name: 'Deploy Old crew' }).count()).toBe(0);
    await page.getByRole('button', { name: 'Back to teams' }).click();
    await expect.poll(() => page.getByRole('heading', { name: 'Old crew' }).count()).toBe(0);
    await card.waitFor();
  });

  it('keeps Export disabled while the only installs are untracked, and Restore available', async () => {
    const { page } = await openSection(harness, 'teams', replies([row({ slug: 'engineering-sre', state: 'foreign' })]));
    await page.getByText('No team yet').waitFor();
    expect(await page.getByRole('button', { name: 'Export…' }).isDisabled()).toBe(true);
    expect(await page.getByRole('button', { name: 'Restore…' }).isDisabled()).toBe(false);
  });

  it('counts agents and installs in "Your team", keeps missing files, leaves untracked out, and saves the distinct agents', async () => {
    const { page } = await openSection(
      harness,
      'teams',
      replies([
        row({ slug: 'engineering-sre' }),
        row({ slug: 'engineering-sre', tool: 'codex', projectPath: PROJECT }),
        row({ slug: 'testing-api-tester', state: 'removed' }),
        row({ slug: 'design-ui-designer', state: 'foreign' })
      ])
    );
    await page.getByText('2 agents · 3 installs · 2 divisions').waitFor();
    await page.getByRole('button', { name: 'Expand all' }).click();
    expect(await page.locator('.team-row .name').allTextContents()).toEqual(['SRE', 'SRE', 'API Tester']);
    await page.getByRole('button', { name: 'Save as team…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Save as team' });
    await dialog.getByText('Snapshots your 2 installed agents as a reusable team.').waitFor();
    // The name field has the focus; a blank name saves as "Untitled team".
    await page.keyboard.type('  ');
    await dialog.getByRole('button', { name: 'Save team' }).click();
    await page.locator('.toast-stack').getByText('Saved “Untitled team”').waitFor();
    // The window shows the team just saved.
    await page.getByRole('heading', { name: 'Untitled team' }).waitFor();
    const stored = JSON.parse((await page.evaluate(() => localStorage.getItem('duzoza-agents:teams:v1')))!);
    expect(stored.teams[0]).toMatchObject({ name: 'Untitled team', agents: ['engineering-sre', 'testing-api-tester'] });
  });

  it('lists where an Agentfile would install and installs nothing when the confirmation is cancelled', async () => {
    const { page } = await openSection(harness, 'teams', replies([]));
    const installs = [
      { slug: 'engineering-sre', tool: 'claudeCode', projectPath: null },
      { slug: 'testing-api-tester', tool: 'claudeCode', projectPath: null },
      { slug: 'engineering-sre', tool: 'codex', projectPath: '/srv/elsewhere' }
    ];
    const choose = () => chooseRestoreFile(page, agentfileOf(installs));
    await choose();
    const dialog = page.getByRole('dialog', { name: 'Restore from Agentfile' });
    await dialog.waitFor();
    expect(await dialog.locator('.targets li').allTextContents()).toEqual([
      expect.stringMatching(/^Claude Code · Global\s*2 agents$/),
      expect.stringMatching(/^Codex · elsewhere\s*\/srv\/elsewhere\s*1 agent$/)
    ]);
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await expect.poll(() => dialog.count()).toBe(0);
    expect(await callsOf(page, 'install_agent')).toEqual([]);
    expect(await callsOf(page, 'loadout_import')).toEqual([]);
    // The focus starts on Cancel, so Enter cancels too.
    await choose();
    await dialog.waitFor();
    await page.keyboard.press('Enter');
    await expect.poll(() => dialog.count()).toBe(0);
    expect(await callsOf(page, 'install_agent')).toEqual([]);

    await choose();
    await dialog.getByRole('button', { name: 'Confirm' }).click();
    await page.locator('.toast-stack').getByText('Restored 3 installs').waitFor();
    expect(await callsOf(page, 'install_agent')).toEqual(installs);
  });

  it('says how many of the restored installs failed, and why, in the notice and in Activity', async () => {
    const { page } = await openSection(
      harness,
      'teams',
      replies([], {
        install_agent: [{ value: {} }, { error: { code: 'io', message: 'denied' } }, { value: {} }]
      })
    );
    await restoreFromAgentfile(page, [
      { slug: 'engineering-sre', tool: 'claudeCode', projectPath: null },
      { slug: 'design-ui-designer', tool: 'codex', projectPath: null },
      { slug: 'testing-api-tester', tool: 'claudeCode', projectPath: null }
    ]);
    const notice = page.locator('.toast-stack > *', { hasText: 'Restored 2 of 3 installs · 1 failed' });
    await notice.waitFor();
    expect(await notice.textContent()).toContain('UI Designer → Codex: I/O error: denied');
    // Activity names the failed install and why in the tooltip of the run's entry.
    await page
      .getByRole('button', { name: /^Activity/ })
      .first()
      .click();
    const failed = page.locator('[data-section="activity"] .entry').first().getByRole('img');
    await expect.poll(() => failed.getAttribute('title')).toContain('UI Designer → Codex: I/O error: denied');
  });

  it('saves on Enter in the name field and then shows the new team, not the preset looked at before', async () => {
    const { page } = await openSection(harness, 'teams', replies([row({ slug: 'engineering-sre' })]));
    await page.getByRole('tab', { name: 'Team presets' }).click();
    await page.locator('.cards .team-card').first().click();
    const preset = (await page.locator('.detail h2').textContent())!;
    await page.getByRole('tab', { name: 'Your team' }).click();
    await page.getByRole('button', { name: 'Save as team…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Save as team' });
    await dialog.getByRole('textbox', { name: 'Team name' }).waitFor();
    await page.keyboard.type('Night shift');
    await page.keyboard.press('Enter');
    await expect.poll(() => dialog.count()).toBe(0);
    await page.locator('.toast-stack').getByText('Saved “Night shift”').waitFor();
    await expect.poll(() => page.locator('.detail h2').textContent()).toBe('Night shift');
    expect(preset).not.toBe('Night shift');
    expect(await page.getByRole('tab', { name: 'Team presets' }).getAttribute('aria-selected')).toBe('true');
    const stored = JSON.parse((await page.evaluate(() => localStorage.getItem('duzoza-agents:teams:v1')))!);
    expect(stored.teams.map((team: { name: string }) => team.name)).toEqual(['Night shift']);
  });

  it('names the folders an Agentfile installs into that are not here, and the agents this catalog lacks, before installing', async () => {
    const gone = '/srv/other-machine/shop';
    const { page } = await openSection(
      harness,
      'teams',
      replies([], {
        projects_list: { value: [{ path: gone, label: 'shop', installedCount: 0, exists: false }] }
      })
    );
    const installs = [
      { slug: 'engineering-sre', tool: 'claudeCode', projectPath: null },
      { slug: 'testing-api-tester', tool: 'claudeCode', projectPath: gone },
      { slug: 'left-the-catalog', tool: 'claudeCode', projectPath: null }
    ];
    const choose = () => chooseRestoreFile(page, agentfileOf(installs));
    await choose();
    const dialog = page.getByRole('dialog', { name: 'Restore from Agentfile' });
    await dialog.waitFor();
    const targets = dialog.getByTestId('restore-target');
    await expect.poll(() => targets.count()).toBe(2);
    const shop = targets.filter({ hasText: gone });
    expect(await shop.textContent()).toContain('This folder is not on this device');
    expect(await shop.evaluate((element) => element.classList.contains('skipped'))).toBe(true);
    const create = shop.getByRole('checkbox', { name: 'Create the folder' });
    expect(await create.isChecked()).toBe(false);
    expect((await dialog.getByTestId('restore-absent').textContent())?.replace(/\s+/g, ' ')).toContain(
      'Not in this catalog, skipped: left-the-catalog'
    );
    // Skipped: only the install into a folder that is here is made.
    await dialog.getByRole('button', { name: 'Confirm' }).click();
    await page.locator('.toast-stack').getByText('Restored 1 install').waitFor();
    expect(await callsOf(page, 'install_agent')).toEqual([installs[0]]);

    // Created: the user asked for the folder, so its install is made too.
    await choose();
    await dialog.waitFor();
    await dialog.getByRole('checkbox', { name: 'Create the folder' }).check();
    expect(await targets.filter({ hasText: gone }).evaluate((element) => element.classList.contains('skipped'))).toBe(
      false
    );
    await dialog.getByRole('button', { name: 'Confirm' }).click();
    await page.locator('.toast-stack').getByText('Restored 2 installs').waitFor();
    expect((await callsOf(page, 'install_agent')).slice(1)).toEqual(installs.slice(0, 2));
  });

  it('refuses a file that is no Agentfile without installing anything', async () => {
    const { page } = await openSection(harness, 'teams', replies([]));
    await chooseRestoreFile(page, '{"installs": []}', 'notes.json');
    await page.locator('.toast-stack').getByText('parse Agentfile: missing field `agentfile`').waitFor();
    expect(await page.locator('.toast-stack .title').allTextContents()).toContain('Restore failed');
    expect(await callsOf(page, 'install_agent')).toEqual([]);
  });

  it('exports to the path the save dialog answers', async () => {
    const { page } = await openSection(
      harness,
      'teams',
      replies([row({ slug: 'engineering-sre' })], { loadout_export: { value: 1 } })
    );
    await page.evaluate(() =>
      (window as any).__duzozaFake.script('shell:dialog.save', { value: '/home/u/Agentfile.json' })
    );
    await page.getByRole('button', { name: 'Export…' }).click();
    await page.locator('.toast-stack').getByText('Exported 1 install').waitFor();
    expect(await callsOf(page, 'loadout_export')).toEqual([{ path: '/home/u/Agentfile.json' }]);
    const save = await callsOf(page, 'dialog.save');
    expect(save).toEqual([
      { title: 'Save Agentfile', defaultPath: 'Agentfile.json', filters: [{ name: 'Agentfile', extensions: ['json'] }] }
    ]);
  });
});
