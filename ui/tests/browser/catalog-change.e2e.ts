// What the window shows of installs when the catalog changes under them: another
// catalog chosen, a folder of the user's own edited on disk, a file edited in
// another program while the window was in the background.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { awaitAgentsHome, divisionButton, fileHarness } from './harness';
import { AGENTS, CATEGORIES, agent, calls, rescript, script, texts, toolInfo } from './fixtures';
import { installedRow } from '../fixtures/records';

const harness = fileHarness();

const FOLDER = '/home/u/my-agents';
const FOLDER_SOURCE = { kind: 'userClone', path: FOLDER, manage: false };
const OWN = [agent('alpha', 'Alpha Agent', 'engineering'), agent('beta', 'Beta Agent', 'engineering')];
const OWN_CATEGORIES = [
  { slug: 'engineering', label: 'Engineering', icon: 'Code', color: '#3B82F6', count: 2 },
  // The bundled divisions a folder of one's own leaves empty.
  { slug: 'design', label: 'Design', icon: 'Palette', color: '#EC4899', count: 0 }
];
const folderStatus = (agentCount: number) => ({
  source: FOLDER_SOURCE,
  root: FOLDER,
  isGit: false,
  version: 'baseline',
  fetchedAt: '',
  agentCount
});

// The ledger's rows name their agents by slug: the names come from the catalog.
// Five installs of the bundled catalog's agents and one of the folder's.
const ROWS = [...AGENTS.map((entry) => installedRow({ slug: entry.slug })), installedRow({ slug: 'alpha' })];

async function openClaudeCode(page: Page) {
  await page.keyboard.press('Control+2');
  await page.getByRole('tablist', { name: 'Filter tools' }).waitFor();
  await page.getByRole('button', { name: /^Claude Code/ }).click();
  await expect.poll(() => page.locator('.tools .detail h2').textContent()).toBe('Claude Code');
}

const argsOf = async (page: Page, name: string) => (await calls(page, name)).map((call) => call.args);
const detail = (page: Page) => page.locator('.tools .detail');
const hbarTitle = (page: Page) =>
  page
    .getByRole('button', { name: /^Claude Code/ })
    .locator('.hbar')
    .getAttribute('title');

async function expandAll(page: Page) {
  const toggle = detail(page).getByRole('button', { name: 'Expand all' });
  if ((await toggle.count()) > 0) await toggle.click();
}

/** The back end's answers once the bundled catalog is the one in use. */
async function answerAsBundled(page: Page) {
  await rescript(page, 'catalog_source_get', { value: { kind: 'bundled' } });
  await rescript(page, 'catalog_status', { value: { source: { kind: 'bundled' }, isGit: false, agentCount: 5 } });
  await rescript(page, 'catalog_source_set', {
    value: { version: 'baseline', commit: null, fetchedAt: '', count: 5 }
  });
  await rescript(page, 'corpus_list', { value: AGENTS });
  await rescript(page, 'corpus_categories', { value: CATEGORIES });
}

/** Chooses the bundled catalog in Settings › Catalog and closes the pane. */
async function chooseBundled(page: Page) {
  await page.keyboard.press('Control+Comma');
  await page.getByRole('dialog', { name: 'Settings' }).getByRole('tab', { name: 'Catalog' }).click();
  const panel = page.getByRole('tabpanel', { name: 'Settings — Catalog' });
  await panel.getByRole('button', { name: /Bundled snapshot/ }).click();
  await expect.poll(() => argsOf(page, 'catalog_source_set')).toEqual([{ source: { kind: 'bundled' } }]);
  await page.keyboard.press('Escape');
}

async function openFolderCatalog() {
  const { page, errors } = await harness.open(
    script({
      catalog_source_get: { value: FOLDER_SOURCE },
      catalog_status: { value: folderStatus(2) },
      catalog_source_set: { value: { version: 'baseline', commit: null, fetchedAt: '', count: 2 } },
      corpus_list: { value: OWN },
      corpus_categories: { value: OWN_CATEGORIES },
      installs_reconcile: { value: ROWS },
      tools_list: { value: [toolInfo('claudeCode', true, 6, { label: 'Claude Code' })] },
      projects_list: { value: [] }
    })
  );
  await awaitAgentsHome(page, { command: 'installs_reconcile' });
  return { page, errors };
}

describe('installs when the catalog changes', () => {
  it('shows installs the active catalog lacks as not in it, counts only its agents, and names the rest at once after a switch', async () => {
    const { page } = await openFolderCatalog();
    await openClaudeCode(page);
    // Counted against the folder's two agents: only Alpha is one of them.
    await expect.poll(() => hbarTitle(page)).toBe('1 of 2 catalog agents installed');
    await expandAll(page);
    const legend = () => texts(detail(page).locator('.legend li'));
    await expect.poll(legend).toEqual(['1 In sync', '5 Not in this catalog']);
    const words = await texts(detail(page).locator('.agent-row .state-word'));
    expect(words).toEqual(Array(5).fill('Not in this catalog'));
    // An install the catalog lacks offers only its removal.
    const frontend = detail(page).locator('.agent-row', { hasText: 'frontend' });
    expect(await frontend.getByRole('button').count()).toBe(1);

    // Back to the bundled catalog: the names are there at once, without a Re-detect.
    await answerAsBundled(page);
    const reconciles = (await calls(page, 'installs_reconcile')).length;
    const names = (await calls(page)).length;
    await chooseBundled(page);
    await expect.poll(() => hbarTitle(page)).toBe('5 of 5 catalog agents installed');
    // The installs were compared again after the switch.
    expect((await calls(page, 'installs_reconcile')).length).toBeGreaterThan(reconciles);
    // No Re-detect in between: tools_list was not asked again for the names.
    expect((await calls(page)).slice(names).map((call) => call.name)).not.toContain('tools_list');
    await expandAll(page);
    await expect.poll(legend).toEqual(['5 In sync', '1 Not in this catalog']);
    const rows = await texts(detail(page).locator('.agent-row .agent-name'));
    expect(rows).toEqual(expect.arrayContaining(['Frontend Developer', 'Backend Architect', 'UX Researcher', 'alpha']));
  });

  it('counts in the tool list what the pane lists when every install is of an agent the catalog lacks', async () => {
    const { page } = await harness.open(
      script({
        catalog_source_get: { value: FOLDER_SOURCE },
        catalog_status: { value: folderStatus(2) },
        corpus_list: { value: OWN },
        corpus_categories: { value: OWN_CATEGORIES },
        installs_reconcile: {
          value: [
            installedRow({ slug: 'frontend' }),
            installedRow({ slug: 'backend' }),
            installedRow({ slug: 'ux', tool: 'geminiCli' })
          ]
        },
        tools_list: {
          value: [
            toolInfo('claudeCode', true, 2, { label: 'Claude Code' }),
            toolInfo('geminiCli', true, 1, { label: 'Gemini CLI' })
          ]
        },
        projects_list: { value: [] }
      })
    );
    await awaitAgentsHome(page, { command: 'installs_reconcile' });
    await openClaudeCode(page);
    const listRow = (name: string) =>
      page.locator('.tools .rows').getByRole('button', { name: new RegExp(`^${name}`) });
    await expect.poll(() => listRow('Claude Code').locator('.sub').textContent()).toContain('2 installs');
    expect(await listRow('Gemini CLI').locator('.sub').textContent()).toContain('1 install');
    expect(await detail(page).locator('.list-head .count').textContent()).toContain('2 installs');
    // None of them is one of the catalog's agents.
    expect(await hbarTitle(page)).toBe('0 of 2 catalog agents installed');
  });

  it('reads a folder of the user’s own again on Rescan, and compares installs again when the window regains focus', async () => {
    const { page } = await openFolderCatalog();
    await openClaudeCode(page);
    await expect.poll(() => hbarTitle(page)).toBe('1 of 2 catalog agents installed');
    // A hand edit in the folder: a third agent. The back end's copy is rebuilt from disk.
    await rescript(page, 'corpus_list', { value: [...OWN, agent('gamma', 'Gamma Agent', 'engineering')] });
    await rescript(page, 'catalog_source_set', {
      value: { version: 'baseline', commit: null, fetchedAt: '', count: 3 }
    });
    await page.getByRole('button', { name: 'Re-detect tools, versions + installs' }).click();
    await expect.poll(() => argsOf(page, 'catalog_source_set')).toEqual([{ source: FOLDER_SOURCE }]);
    await expect.poll(() => hbarTitle(page)).toBe('1 of 3 catalog agents installed');

    // Alpha's file edited in another program while the window was in the background.
    await rescript(page, 'installs_reconcile', {
      value: [
        ...AGENTS.map((entry) => installedRow({ slug: entry.slug })),
        installedRow({ slug: 'alpha', state: 'modified' })
      ]
    });
    const before = (await calls(page, 'installs_reconcile')).length;
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await expect.poll(async () => (await calls(page, 'installs_reconcile')).length).toBeGreaterThan(before);
    await expandAll(page);
    await expect
      .poll(() => texts(detail(page).locator('.agent-row', { hasText: 'Alpha Agent' }).locator('.state-word')))
      .toEqual(['Modified']);
  });
});

describe('a folder of the user’s own as the catalog', () => {
  it('reads as a folder: its path, agents and divisions, no version or snapshot, read again on request', async () => {
    const { page } = await openFolderCatalog();
    await rescript(page, 'catalog_detect', {
      value: {
        gitAvailable: true,
        scanned: false,
        candidates: [{ path: FOLDER, kind: 'userClone', hasGit: false, agentCount: 2 }]
      }
    });
    // The Agents home lists the divisions the folder has, not the bundled ones it leaves empty.
    await divisionButton(page).waitFor();
    expect(await page.getByRole('button', { name: /^Design/ }).count()).toBe(0);

    await page.keyboard.press('Control+Comma');
    await page.getByRole('dialog', { name: 'Settings' }).getByRole('tab', { name: 'Catalog' }).click();
    const panel = page.getByRole('tabpanel', { name: 'Settings — Catalog' });
    await expect.poll(() => panel.getByTestId('catalog-source').textContent()).toBe('Your folder');
    expect(await panel.locator('.info-well code').textContent()).toBe(FOLDER);
    expect(await panel.getByTestId('catalog-agents').textContent()).toBe('2');
    expect(await panel.getByTestId('catalog-divisions').textContent()).toBe('1');
    expect(await texts(panel.locator('.info-well dt'))).not.toContain('Version');
    expect(await panel.getByRole('button', { name: 'Refresh snapshot' }).count()).toBe(0);
    // Keeping it updated is no offer for a folder that is no git checkout.
    expect(await panel.getByText('Let the app keep my clone updated').count()).toBe(0);
    expect(await panel.getByTestId('catalog-keep-updated').count()).toBe(0);
    // The source in use is marked where it is listed; the cards of the others are not.
    await expect.poll(() => panel.locator('.candidate', { hasText: FOLDER }).textContent()).toContain('In use');
    expect(await panel.locator('.source-card[aria-current]').count()).toBe(0);

    await panel.getByRole('button', { name: 'Read the folder again' }).click();
    await expect.poll(() => argsOf(page, 'catalog_source_set')).toEqual([{ source: FOLDER_SOURCE }]);
    const notice = page.locator('.toast-stack > *', { hasText: 'Catalog read again' });
    await notice.waitFor();
    expect(await notice.textContent()).toContain('2 agents · 1 division');
  });
});

describe('the Agents view after a change of catalog', () => {
  // The folder's own division, named by its folder as a clone of one's own has it.
  const FINANCE = { slug: '08-finance', label: '08-finance', icon: 'Folder', color: '#94A3B8', count: 1 };
  const LEDGER = agent('ledger', 'Ledger Keeper', '08-finance');

  async function switchToBundled(page: Page) {
    await answerAsBundled(page);
    await chooseBundled(page);
  }

  it('drops a division and closes the detail of an agent the new catalog lacks, and back does not bring them', async () => {
    const { page } = await harness.open(
      script({
        catalog_source_get: { value: FOLDER_SOURCE },
        catalog_status: { value: folderStatus(3) },
        corpus_list: { value: [...OWN, LEDGER] },
        corpus_categories: { value: [...OWN_CATEGORIES, FINANCE] },
        projects_list: { value: [] }
      })
    );
    await awaitAgentsHome(page, { command: 'installs_reconcile' });
    await divisionButton(page, '08-finance').click();
    await page.getByRole('button', { name: /^Ledger Keeper/ }).click();
    const detail = page.getByRole('complementary', { name: 'Agent detail' });
    await detail.getByRole('heading', { name: 'Ledger Keeper' }).waitFor();

    await switchToBundled(page);
    // Home: every division of the new catalog, none of the old one's, and no detail.
    await divisionButton(page, 'Design').waitFor();
    await expect.poll(() => detail.count()).toBe(0);
    expect(await page.locator('.division-button').textContent()).toContain('All divisions');
    expect(await page.getByText('No agents in this division.').count()).toBe(0);
    expect(await page.getByRole('button', { name: 'Install…' }).count()).toBe(0);
    // The history no longer holds the old catalog's division or agent.
    await page.keyboard.press('Control+[');
    await page.keyboard.press('Control+[');
    expect(await detail.count()).toBe(0);
    expect(await page.locator('.division-button').textContent()).not.toContain('08-finance');
  });

  it('keeps the detail of an agent both catalogs have, with the new catalog’s text', async () => {
    const { page } = await harness.open(
      script({
        catalog_source_get: { value: FOLDER_SOURCE },
        catalog_status: { value: folderStatus(3) },
        corpus_list: {
          value: [...OWN, agent('frontend', 'Frontend Developer', 'engineering', { body: '# Folder persona' })]
        },
        corpus_categories: { value: OWN_CATEGORIES },
        corpus_get: { value: { ...AGENTS[0], body: '# Bundled persona' } },
        projects_list: { value: [] }
      })
    );
    await awaitAgentsHome(page, { command: 'installs_reconcile', click: true });
    await page.getByRole('button', { name: /^Frontend Developer/ }).click();
    const detail = page.getByRole('complementary', { name: 'Agent detail' });
    await detail.getByRole('heading', { name: 'Folder persona' }).waitFor();
    await switchToBundled(page);
    await detail.getByRole('heading', { name: 'Bundled persona' }).waitFor();
    expect(await page.locator('.division-button').textContent()).toContain('Engineering');
  });
});
