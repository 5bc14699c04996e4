import { describe, expect, it } from 'vitest';
import { en, overlays } from '../../src/lib/i18n/catalogs';
import { localeCodes } from '../../src/lib/i18n/locales';
import { commandNames, fileHarness } from './harness';
import { PROJECT, callsOf, openSection, replies, row } from './workspace-fixture';
import { rescript, texts } from './fixtures';

const harness = fileHarness();

const OTHER = '/home/u/code/blog';
const registered = (paths: string[]) => ({ 'duzoza-agents:projects:v1': JSON.stringify(paths) });

describe('projects section', () => {
  it('counts one agent under two tools once and lists it in one group with two rows', async () => {
    const installed = [
      row({ slug: 'engineering-sre', projectPath: PROJECT }),
      row({ slug: 'engineering-sre', tool: 'codex', projectPath: PROJECT })
    ];
    const { page } = await openSection(harness, 'projects', replies(installed));
    const card = page.getByRole('button', { name: /site/ });
    await expect.poll(() => card.textContent()).toContain('1 agent');
    await card.click();
    const head = page.getByRole('button', { name: /Engineering/ });
    expect(await head.getAttribute('aria-expanded')).toBe('false');
    await head.click();
    await expect
      .poll(() => page.locator('.roster-row').allTextContents())
      .toEqual([expect.stringMatching(/^SRE\s*Claude Code$/), expect.stringMatching(/^SRE\s*Codex$/)]);
    await page.getByRole('button', { name: 'Remove project' }).click();
    const dialog = page.getByRole('dialog', { name: 'Remove “site”?' });
    // Agents, not files: two files go, the button counts one agent.
    expect((await dialog.getByRole('button').allTextContents()).map((text) => text.trim())).toEqual(
      expect.arrayContaining(['Remove & uninstall 1', 'Remove from app only'])
    );
  });

  it.each(localeCodes)('keeps the three buttons of the removal on one row at 800 pixels (%s)', async (locale) => {
    const text = (key: string) => (locale === 'en' ? en[key] : (overlays[locale][key] ?? en[key]));
    const installed = [row({ slug: 'engineering-sre', projectPath: PROJECT })];
    const { page } = await harness.open(
      { replies: replies(installed) as never },
      { locale, storage: { ...registered([PROJECT]), 'duzoza-agents:default-section': 'projects' } }
    );
    await page.setViewportSize({ width: 800, height: 700 });
    await expect.poll(() => commandNames(page)).toContain('installs_reconcile');
    await page.getByRole('button', { name: /site/ }).click();
    await page.getByRole('button', { name: text('projects.removeAria') }).click();
    const buttons = page.locator('[role="dialog"] footer button');
    await expect.poll(() => buttons.count()).toBe(3);
    const tops = await buttons.evaluateAll((all) =>
      all.map((button) => Math.round(button.getBoundingClientRect().top))
    );
    expect(new Set(tops).size, JSON.stringify(tops)).toBe(1);
  });

  it('offers an empty project only Cancel and "Remove from app only"', async () => {
    const { page } = await openSection(harness, 'projects', replies([]), { storage: registered([OTHER]) });
    await page.getByRole('button', { name: /blog/ }).click();
    await page.getByText('No agents deployed here yet.').waitFor();
    await page.getByRole('button', { name: 'Remove project' }).click();
    const dialog = page.getByRole('dialog', { name: 'Remove “blog”?' });
    await dialog.getByText('Remove “blog” from Duzoza Agents? Nothing is installed here.').waitFor();
    expect((await dialog.locator('footer button').allTextContents()).map((text) => text.trim())).toEqual([
      'Cancel',
      'Remove from app only'
    ]);
    // The focus starts on Cancel, so Enter cancels.
    await page.keyboard.press('Enter');
    await expect.poll(() => dialog.count()).toBe(0);
    expect(await callsOf(page, 'project_forget')).toEqual([]);
  });

  it('keeps a project’s open groups when coming back to it, and collapses another project’s', async () => {
    const installed = [
      row({ slug: 'engineering-sre', projectPath: PROJECT }),
      row({ slug: 'testing-api-tester', projectPath: PROJECT }),
      row({ slug: 'design-ui-designer', projectPath: OTHER })
    ];
    const { page } = await openSection(harness, 'projects', replies(installed));
    const group = (name: string) => page.getByRole('button', { name: new RegExp(`^${name}`) });
    await page.getByRole('button', { name: /site/ }).click();
    await group('Testing').click();
    expect(await group('Testing').getAttribute('aria-expanded')).toBe('true');
    await page.getByRole('button', { name: 'Back', exact: true }).click();
    await page.getByRole('button', { name: /site/ }).click();
    expect(await group('Testing').getAttribute('aria-expanded')).toBe('true');
    expect(await group('Engineering').getAttribute('aria-expanded')).toBe('false');
    await page.getByRole('button', { name: 'Back', exact: true }).click();
    await page.getByRole('button', { name: /blog/ }).click();
    expect(await group('Design').getAttribute('aria-expanded')).toBe('false');
  });

  it('forgets a project after unregistering it, so the reconcile no longer scans it', async () => {
    const installed = [row({ slug: 'engineering-sre', projectPath: PROJECT })];
    const { page } = await openSection(harness, 'projects', replies(installed), { storage: registered([PROJECT]) });
    await page.getByRole('button', { name: /site/ }).click();
    await page.getByRole('button', { name: 'Remove project' }).click();
    await rescript(page, 'installs_reconcile', { value: [] });
    await page.getByRole('button', { name: 'Remove from app only' }).click();
    await expect.poll(() => page.getByText('No projects yet').count()).toBe(1);
    expect(await callsOf(page, 'project_forget')).toEqual([{ projectPath: PROJECT }]);
    const reconciles = await callsOf(page, 'installs_reconcile');
    expect(reconciles.at(-1)).toEqual({ projectRoots: [] });
    expect(await page.evaluate(() => localStorage.getItem('duzoza-agents:projects:v1'))).toBe('[]');
  });

  // A failed forget puts back only what was registered before: a folder known only
  // from its installs is not registered by the failure.
  it.each([
    { before: [PROJECT], case: 'registers the project again' },
    { before: [OTHER], case: 'registers nothing new' }
  ])('$case and keeps the dialog open when forgetting fails', async ({ before }) => {
    const { page } = await openSection(
      harness,
      'projects',
      replies([row({ slug: 'engineering-sre', projectPath: PROJECT })], {
        project_forget: { error: { code: 'io', message: 'ledger locked' } }
      }),
      { storage: registered(before) }
    );
    await page.getByRole('button', { name: /site/ }).click();
    await page.getByRole('button', { name: 'Remove project' }).click();
    await page.getByRole('button', { name: 'Remove from app only' }).click();
    await page.locator('.toast-stack').getByText('I/O error: ledger locked').waitFor();
    expect(await page.locator('.toast-stack .title').allTextContents()).toContain('Action failed');
    expect(await page.getByRole('dialog', { name: 'Remove “site”?' }).count()).toBe(1);
    expect(await page.evaluate(() => localStorage.getItem('duzoza-agents:projects:v1'))).toBe(JSON.stringify(before));
  });

  it('selects a folder added through the picker only while the user is still on Projects', async () => {
    const { page } = await openSection(harness, 'projects', {
      ...replies([]),
      projects_list: { value: [] }
    });
    await page.evaluate(() => (window as any).__duzozaFake.script('shell:dialog.open', { hold: true }));
    await page.getByRole('button', { name: 'Add project…' }).first().click();
    await expect.poll(() => page.evaluate(() => (window as any).__duzozaFake.held())).toEqual(['shell:dialog.open']);
    // The user moves on before the picker answers.
    await page.keyboard.press('Control+1');
    await expect.poll(() => page.locator('.titlebar .title').textContent()).toBe('Agents');
    await page.evaluate(() => (window as any).__duzozaFake.release('shell:dialog.open', { value: '/home/u/code/new' }));
    await expect
      .poll(() => page.evaluate(() => localStorage.getItem('duzoza-agents:projects:v1')))
      .toBe(JSON.stringify(['/home/u/code/new']));
    expect(await page.locator('.titlebar .title').textContent()).toBe('Agents');
  });

  it('names the state of a project row not in sync and updates it, asking first for an edited file', async () => {
    const { page } = await openSection(
      harness,
      'projects',
      replies(
        [
          row({ slug: 'engineering-sre', projectPath: PROJECT, state: 'modified' }),
          row({ slug: 'engineering-sre', tool: 'codex', projectPath: PROJECT })
        ],
        {
          update_agent: { value: { backups: ['/d/backups/sre.md.1.bak'] } }
        }
      )
    );
    await page.getByRole('button', { name: /site/ }).click();
    await page.getByRole('button', { name: /Engineering/ }).click();
    await expect
      .poll(() => page.locator('.roster-row').allTextContents())
      .toEqual([expect.stringMatching(/^SRE\s*Claude Code\s*Modified\s*$/), expect.stringMatching(/^SRE\s*Codex$/)]);
    await page.locator('.roster-row').first().getByRole('button', { name: 'Update from catalog' }).click();
    await page
      .getByRole('dialog', { name: 'Replace 1 changed file?' })
      .getByRole('button', { name: 'Replace 1' })
      .click();
    await page.locator('.toast-stack').getByText('Updated SRE · 1 backup kept').waitFor();
    expect(await callsOf(page, 'update_agent')).toEqual([
      { slug: 'engineering-sre', tool: 'claudeCode', projectPath: PROJECT }
    ]);
  });

  it('uninstalls only what this application installed, never untracked files', async () => {
    const installed = [
      row({ slug: 'engineering-sre', projectPath: PROJECT }),
      row({ slug: 'engineering-sre', tool: 'codex', projectPath: PROJECT }),
      row({ slug: 'testing-api-tester', projectPath: PROJECT, state: 'foreign' }),
      row({ slug: 'design-ui-designer', projectPath: PROJECT, state: 'removed' })
    ];
    const { page } = await openSection(harness, 'projects', replies(installed), { storage: registered([PROJECT]) });
    await page.getByRole('button', { name: /site/ }).click();
    await page.getByRole('button', { name: 'Remove project' }).click();
    await page.getByRole('dialog').getByText('“site” has 1 agent installed by Duzoza Agents.').waitFor();
    await rescript(page, 'installs_reconcile', { value: [] });
    await page.getByRole('button', { name: 'Remove & uninstall 1' }).click();
    await expect.poll(() => page.getByText('No projects yet').count()).toBe(1);
    expect(await callsOf(page, 'uninstall_agent')).toEqual([
      { slug: 'engineering-sre', tool: 'claudeCode', projectPath: PROJECT },
      { slug: 'engineering-sre', tool: 'codex', projectPath: PROJECT }
    ]);
  });
  it('says which copies the removal kept of edited files and shows the first', async () => {
    const installed = [
      row({ slug: 'engineering-sre', projectPath: PROJECT, state: 'modified' }),
      row({ slug: 'engineering-sre', tool: 'codex', projectPath: PROJECT, state: 'modified' })
    ];
    const { page } = await openSection(harness, 'projects', replies(installed, { reveal_path: { value: null } }), {
      storage: registered([PROJECT])
    });
    await page.getByRole('button', { name: /site/ }).click();
    await page.getByRole('button', { name: 'Remove project' }).click();
    await rescript(page, 'installs_reconcile', { value: [] });
    await rescript(page, 'uninstall_agent', [
      { value: { backups: [`${PROJECT}-sre.md.1.bak`] } },
      { value: { backups: [`${PROJECT}-sre.toml.1.bak`] } }
    ]);
    await page.getByRole('button', { name: 'Remove & uninstall 1' }).click();
    const notice = page.locator('.toast-stack > *', { hasText: '2 backups kept' });
    await notice.waitFor();
    expect(await notice.locator('.title').textContent()).toBe(
      'Removed “site” and uninstalled 1 agent · 2 backups kept'
    );
    expect(await notice.textContent()).toContain(`${PROJECT}-sre.md.1.bak`);
    await notice.getByRole('button', { name: 'Show backup' }).click();
    await expect.poll(() => callsOf(page, 'reveal_path')).toEqual([{ path: `${PROJECT}-sre.md.1.bak` }]);
  });
});

describe('project folders', () => {
  const info = (path: string, exists: boolean) => ({
    path,
    label: path.split('/').pop(),
    installedCount: 0,
    exists
  });

  it('refuses a chosen folder that does not exist and registers nothing', async () => {
    const slip = '/home/u/code/webshpo';
    const { page } = await openSection(
      harness,
      'projects',
      replies([], { projects_list: { value: [info(slip, false)] } }),
      {
        storage: registered([PROJECT])
      }
    );
    await rescript(page, 'shell:dialog.open', { value: slip });
    await page.getByRole('button', { name: 'Add project…' }).click();
    await expect.poll(() => page.locator('.toast-stack .title').allTextContents()).toContain('Folder not found');
    expect(await page.locator('.toast-stack').textContent()).toContain(`${slip} does not exist`);
    expect(await page.evaluate(() => localStorage.getItem('duzoza-agents:projects:v1'))).toBe(
      JSON.stringify([PROJECT])
    );
    expect(await page.getByRole('button', { name: /webshpo/ }).count()).toBe(0);
    // The look asked the back end about the chosen folder.
    expect(await callsOf(page, 'projects_list')).toContainEqual({ projectRoots: [slip] });
  });

  it('shows a registered folder that has gone as missing, with Remove, and tells same-named folders apart', async () => {
    const gone = '/home/u/old/webshop';
    const twin = '/home/u/work/webshop';
    const { page } = await openSection(
      harness,
      'projects',
      replies([row({ slug: 'engineering-sre', projectPath: twin })], {
        projects_list: { value: [info(gone, false), info(twin, true)] }
      }),
      { storage: registered([gone, twin]) }
    );
    const goneCard = page.getByRole('button', { name: /old\/webshop/ });
    await expect.poll(() => goneCard.textContent()).toContain('Folder not found');
    const twinCard = page.getByRole('button', { name: /work\/webshop/ });
    expect(await twinCard.textContent()).toContain('1 agent');
    expect(await twinCard.textContent()).not.toContain('Folder not found');
    // The labels differ: each names the folder above the shared name.
    expect(await texts(page.locator('.card-label'))).toEqual(expect.arrayContaining(['old/webshop', 'work/webshop']));
    await goneCard.click();
    const note = page.getByTestId('project-missing');
    await note.waitFor();
    expect(await note.textContent()).toContain(`${gone} is not on the disk any more`);
    expect(await page.getByRole('button', { name: 'Deploy…', exact: true }).isDisabled()).toBe(true);
    await note.getByRole('button', { name: 'Remove' }).click();
    await page.getByRole('dialog', { name: /Remove “old\/webshop”\?/ }).waitFor();
  });
});
