import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { awaitAgentsHome, commandNames, divisionButton, fileHarness } from './harness';
import {
  AGENTS,
  calls,
  dismissDelete,
  held,
  noticeTitles,
  release,
  rescript,
  row,
  script,
  texts,
  toolInfo
} from './fixtures';
import type { FakeReply } from '../../src/lib/bridge/fake';

const harness = fileHarness();

async function openAgents(
  replies: Record<string, FakeReply | FakeReply[]> = {},
  options: { width?: number; storage?: Record<string, string> } = {}
) {
  const opened = await harness.open(script(replies), { storage: options.storage });
  await awaitAgentsHome(opened.page, { width: options.width });
  return opened.page;
}

async function openDivision(page: Page, label: string) {
  await divisionButton(page, label).click();
  await page.getByRole('heading', { name: label }).waitFor();
}

const agentRow = (page: Page, name: string) => page.getByRole('button', { name: new RegExp(`^${name}`) });
const selectAll = (page: Page) => page.getByLabel('Select all visible');
const selectedCount = (page: Page) => page.locator('.bulk-bar .count').textContent();
const lensTabs = (page: Page) => texts(page.getByRole('tablist', { name: 'Filter by install state' }).getByRole('tab'));

async function withSelected(page: Page, names: string[]) {
  await page.getByRole('button', { name: 'Select', exact: true }).click();
  for (const name of names) await page.getByLabel(`Select ${name}`, { exact: true }).check();
  await page.getByRole('button', { name: /With selected/ }).click();
}

describe('lenses and selection', () => {
  it('moves between the lens tabs with the arrow keys, Home and End, one tab in the Tab order', async () => {
    const page = await openAgents({
      installs_reconcile: {
        value: [row({ slug: 'backend', tool: 'codex', state: 'outdated' }), row({ slug: 'frontend' })]
      }
    });
    await openDivision(page, 'Engineering');
    const bar = page.getByRole('tablist', { name: 'Filter by install state' });
    expect(await lensTabs(page)).toEqual([
      expect.stringMatching(/^All/),
      expect.stringMatching(/^Needs attention/),
      expect.stringMatching(/^In sync/),
      expect.stringMatching(/^Outdated/),
      expect.stringMatching(/^Not installed/)
    ]);
    const state = () =>
      bar.evaluate((list) => {
        const tabs = [...list.querySelectorAll('[role=tab]')];
        return {
          focused: tabs.findIndex((tab) => tab === document.activeElement),
          selected: tabs.findIndex((tab) => tab.getAttribute('aria-selected') === 'true'),
          inTabOrder: tabs.filter((tab) => tab.getAttribute('tabindex') !== '-1').length
        };
      });
    await bar.getByRole('tab', { selected: true }).focus();
    const steps: [string, number][] = [
      ['ArrowRight', 1],
      ['ArrowRight', 2],
      ['ArrowLeft', 1],
      ['End', 4],
      ['ArrowRight', 0],
      ['ArrowLeft', 4],
      ['Home', 0]
    ];
    for (const [key, index] of steps) {
      await page.keyboard.press(key);
      await expect.poll(state, { message: key }).toEqual({ focused: index, selected: index, inTabOrder: 1 });
    }
    await page.keyboard.press('End');
    await expect.poll(() => agentRow(page, 'DevOps Automator').count()).toBe(1);
    expect(await agentRow(page, 'Frontend Developer').count()).toBe(0);
  });

  it('returns to All once the last outdated agent was updated', async () => {
    const page = await openAgents({
      installs_reconcile: {
        value: [row({ slug: 'backend', tool: 'codex', state: 'outdated' }), row({ slug: 'frontend' })]
      }
    });
    await openDivision(page, 'Engineering');
    await page.getByRole('tab', { name: /Outdated/ }).click();
    await expect.poll(() => agentRow(page, 'Frontend Developer').count()).toBe(0);
    await rescript(page, 'installs_reconcile', {
      value: [row({ slug: 'backend', tool: 'codex' }), row({ slug: 'frontend' })]
    });
    await withSelected(page, ['Backend Architect']);
    await page.getByRole('menuitem', { name: /^Update/ }).click();
    await expect.poll(() => noticeTitles(page)).toContain('Updated 1 install');
    await page.getByRole('button', { name: 'Done', exact: true }).click();
    await expect.poll(() => lensTabs(page)).toEqual(['All 3', 'In sync 2', 'Not installed 1']);
    expect(await page.getByRole('tab', { name: /^All/ }).getAttribute('aria-selected')).toBe('true');
    expect(await agentRow(page, 'Frontend Developer').count()).toBe(1);
  });

  it('keeps agents hidden by the search selected, and unchecking select-all clears them too', async () => {
    const page = await openAgents();
    await openDivision(page, 'Engineering');
    await page.getByRole('button', { name: 'Select', exact: true }).click();
    await selectAll(page).check();
    expect(await selectedCount(page)).toBe('3 selected');
    await page.getByLabel('Search agents').fill('front');
    await expect.poll(() => page.getByLabel(/^Select (Backend|DevOps)/).count()).toBe(0);
    expect(await selectAll(page).isChecked()).toBe(true);
    expect(await selectedCount(page)).toBe('3 selected');
    await selectAll(page).uncheck();
    expect(await selectedCount(page)).toBe('0 selected');
    await page.getByLabel('Search agents').fill('');
    await expect.poll(() => page.getByLabel('Select Backend Architect', { exact: true }).count()).toBe(1);
    expect(await page.getByLabel('Select Backend Architect', { exact: true }).isChecked()).toBe(false);
    expect(await selectAll(page).isChecked()).toBe(false);
  });

  it('keeps the search text while another section is shown', async () => {
    const page = await openAgents();
    await page.getByLabel('Search agents').fill('front');
    await expect.poll(() => agentRow(page, 'Backend Architect').count()).toBe(0);
    await page.keyboard.press('Control+2');
    await page.getByRole('tablist', { name: 'Filter tools' }).waitFor();
    await page.keyboard.press('Control+1');
    expect(await page.getByLabel('Search agents').inputValue()).toBe('front');
    expect(await agentRow(page, 'Frontend Developer').count()).toBe(1);
    expect(await agentRow(page, 'Backend Architect').count()).toBe(0);
  });

  it('updates only the rows that are not in sync: one missing file, one command', async () => {
    const page = await openAgents({
      installs_reconcile: {
        value: [row({ slug: 'frontend' }), row({ slug: 'frontend', tool: 'codex', state: 'removed' })]
      }
    });
    await openDivision(page, 'Engineering');
    await withSelected(page, ['Frontend Developer']);
    await page.getByRole('menuitem', { name: /^Update/ }).click();
    await expect.poll(() => noticeTitles(page)).toContain('Updated 1 install');
    expect(await calls(page, 'update_agent')).toEqual([
      { name: 'update_agent', args: { slug: 'frontend', tool: 'codex', projectPath: null } }
    ]);
  });

  it('asks before an update replaces edited or untracked files, saying how many', async () => {
    const page = await openAgents({
      installs_reconcile: {
        value: [
          row({ slug: 'frontend', state: 'modified' }),
          row({ slug: 'frontend', tool: 'codex', state: 'outdated' }),
          row({ slug: 'backend', tool: 'codex', state: 'foreign', projectPath: '/p/app' })
        ]
      },
      update_agent: { value: { backups: ['/d/backups/frontend.md.1.bak'] } }
    });
    await openDivision(page, 'Engineering');
    await withSelected(page, ['Frontend Developer', 'Backend Architect']);
    await page.getByRole('menuitem', { name: /^Update/ }).click();
    const ask = page.getByRole('dialog', { name: 'Replace 2 changed files?' });
    await ask.waitFor();
    expect(await ask.textContent()).toContain('Each one is backed up first.');
    await ask.getByRole('button', { name: 'Cancel' }).click();
    await expect.poll(() => ask.count()).toBe(0);
    expect(await calls(page, 'update_agent')).toEqual([]);
    await page.getByRole('button', { name: /With selected/ }).click();
    await page.getByRole('menuitem', { name: /^Update/ }).click();
    await ask.getByRole('button', { name: 'Replace 2' }).click();
    // Three files replaced, each answered with a copy.
    await expect.poll(() => noticeTitles(page)).toContain('Updated 3 installs · 3 backups kept');
    expect((await calls(page, 'update_agent')).map((call) => call.args.tool)).toEqual(['claudeCode', 'codex', 'codex']);
  });

  it('disables Update and Track when every row of the selection is in sync', async () => {
    const page = await openAgents({ installs_reconcile: { value: [row({ slug: 'frontend' })] } });
    await openDivision(page, 'Engineering');
    await withSelected(page, ['Frontend Developer']);
    const update = page.getByRole('menuitem', { name: /^Update/ });
    expect(await update.isDisabled()).toBe(true);
    expect(await update.getAttribute('title')).toBe('All selected are in sync');
    expect(await page.getByRole('menuitem', { name: /^Track/ }).isDisabled()).toBe(true);
  });

  it('confirms an uninstall of agents without rows and sends nothing', async () => {
    const page = await openAgents({ installs_reconcile: { value: [row({ slug: 'frontend' })] } });
    await openDivision(page, 'Engineering');
    await withSelected(page, ['DevOps Automator']);
    await page.getByRole('menuitem', { name: /^Uninstall — remove from disk/ }).click();
    const dialog = page.getByRole('alertdialog', { name: 'Confirm delete' });
    // Nothing of the selection is installed: the question counts no agent.
    expect(await dialog.getByRole('heading').textContent()).toBe('Uninstall 0 agents?');
    const before = (await commandNames(page)).length;
    await dialog.getByRole('button', { name: 'Uninstall 0' }).click();
    await expect.poll(() => dialog.count()).toBe(0);
    expect((await commandNames(page)).slice(before)).toEqual([]);
    expect(await noticeTitles(page)).toEqual([]);
  });

  it('turns the labels into Delete when the selection holds an untracked file, and uninstalls every row', async () => {
    const page = await openAgents({
      installs_reconcile: {
        value: [
          row({ slug: 'ux', state: 'foreign' }),
          row({ slug: 'brand', tool: 'codex' }),
          row({ slug: 'brand', projectPath: '/p/app' })
        ]
      }
    });
    await openDivision(page, 'Design');
    await withSelected(page, ['UX Researcher', 'Brand Guardian']);
    await page.getByRole('menuitem', { name: 'Delete — remove files from disk' }).click();
    const dialog = page.getByRole('alertdialog', { name: 'Confirm delete' });
    expect(await dialog.getByRole('heading').textContent()).toBe('Delete 2 agents?');
    expect(await dialog.textContent()).toContain('This permanently removes 3 installs from disk');
    // Escape closes the confirmation and nothing else.
    await page.keyboard.press('Escape');
    await expect.poll(() => dialog.count()).toBe(0);
    await page.getByRole('button', { name: /With selected/ }).click();
    await page.getByRole('menuitem', { name: /^Delete/ }).click();
    await dialog.getByRole('button', { name: 'Delete 2' }).click();
    await expect.poll(() => noticeTitles(page)).toContain('Deleted 3 installs');
    expect((await calls(page, 'uninstall_agent')).map((call) => call.args)).toEqual([
      { slug: 'ux', tool: 'claudeCode', projectPath: null },
      { slug: 'brand', tool: 'codex', projectPath: null },
      { slug: 'brand', tool: 'claudeCode', projectPath: '/p/app' }
    ]);
    // The run empties the selection and stays in selection mode.
    expect(await selectedCount(page)).toBe('0 selected');
  });

  it('reports failed items of a bulk run by count', async () => {
    const page = await openAgents({
      installs_reconcile: {
        value: [row({ slug: 'ux', state: 'foreign' }), row({ slug: 'brand', tool: 'codex', state: 'foreign' })]
      },
      track_agent: [{ value: {} }, { error: { code: 'io', message: 'disk full' } }]
    });
    await openDivision(page, 'Design');
    await withSelected(page, ['UX Researcher', 'Brand Guardian']);
    await page.getByRole('menuitem', { name: /^Track/ }).click();
    await expect.poll(() => noticeTitles(page)).toContain('Tracked: 1 ok, 1 failed');
  });

  it('closes the detail when another division leaves the agent out, not when the lens changes', async () => {
    const page = await openAgents({ installs_reconcile: { value: [row({ slug: 'frontend' })] } });
    await openDivision(page, 'Engineering');
    await agentRow(page, 'Frontend Developer').click();
    const detail = page.getByRole('complementary', { name: 'Agent detail' });
    await detail.waitFor();
    await page.getByRole('tab', { name: /Not installed/ }).click();
    expect(await detail.count()).toBe(1);
    await page.locator('.division-button').click();
    await page.getByRole('menuitemradio', { name: /Design/ }).click();
    await expect.poll(() => detail.count()).toBe(0);
  });
});

describe('agent detail', () => {
  const body = (slug: string) => ({
    value: { ...AGENTS.find((entry) => entry.slug === slug), body: `# About ${slug}\n\nPersona of ${slug}.` }
  });

  it('shows the loading rows until the body arrives, and a second visit asks nothing', async () => {
    const page = await openAgents({ corpus_get: { hold: true } });
    await openDivision(page, 'Engineering');
    await agentRow(page, 'Frontend Developer').click();
    const detail = page.getByRole('complementary', { name: 'Agent detail' });
    await detail.getByRole('heading', { name: 'Frontend Developer' }).waitFor();
    expect(await detail.getByRole('status').textContent()).toContain('Loading persona…');
    expect(await detail.textContent()).toContain('Not deployed anywhere yet');
    await expect.poll(() => held(page)).toEqual(['corpus_get']);
    await release(page, 'corpus_get', body('frontend'));
    await detail.getByText('Persona of frontend.').waitFor();
    expect(await detail.getByRole('status').count()).toBe(0);
    await detail.getByRole('button', { name: 'Close detail' }).click();
    await agentRow(page, 'Frontend Developer').click();
    await detail.getByText('Persona of frontend.').waitFor();
    expect((await calls(page, 'corpus_get')).length).toBe(1);
  });

  it('shows B when A is answered after B was chosen', async () => {
    const page = await openAgents({ corpus_get: { hold: true } });
    await openDivision(page, 'Engineering');
    await agentRow(page, 'Frontend Developer').click();
    await agentRow(page, 'Backend Architect').click();
    await expect.poll(() => held(page)).toEqual(['corpus_get', 'corpus_get']);
    const detail = page.getByRole('complementary', { name: 'Agent detail' });
    await release(page, 'corpus_get', body('frontend'));
    await release(page, 'corpus_get', body('backend'));
    await detail.getByText('Persona of backend.').waitFor();
    expect(await detail.getByRole('heading', { level: 2 }).textContent()).toBe('Backend Architect');
    expect(await detail.getByText('Persona of frontend.').count()).toBe(0);
  });

  it('sorts the pills by tool, names the project folder, and opens the diff of a changed file only', async () => {
    const page = await openAgents({
      installs_reconcile: {
        value: [
          row({ slug: 'frontend', tool: 'cursor', state: 'modified', projectPath: '/home/u/app/' }),
          row({ slug: 'frontend' })
        ]
      },
      agent_diff: { error: { code: 'invalid_argument', message: 'unknown agent: frontend' } }
    });
    await openDivision(page, 'Engineering');
    await agentRow(page, 'Frontend Developer').click();
    const pills = page.locator('.pills .pill');
    await expect.poll(() => texts(pills)).toEqual(['Claude Code', 'Cursor app Modified']);
    expect(await pills.nth(0).isDisabled()).toBe(true);
    expect(await pills.nth(0).getAttribute('title')).toBe('Claude Code · In sync');
    expect(await pills.nth(1).getAttribute('title')).toBe('Cursor · app · Modified — click to see changes');
    await pills.nth(1).click();
    const diff = page.getByRole('dialog', { name: 'Frontend Developer diff' });
    await diff.getByText('Invalid argument: unknown agent: frontend').waitFor();
    // A failed comparison has no counts and no path.
    expect(await diff.locator('.stats').count()).toBe(0);
    expect(await diff.locator('.dest').count()).toBe(0);
    expect((await calls(page, 'agent_diff')).map((call) => call.args)).toEqual([
      { slug: 'frontend', tool: 'cursor', projectPath: '/home/u/app/' }
    ]);
    await page.keyboard.press('Escape');
    await expect.poll(() => diff.count()).toBe(0);
  });

  it('reads the disk afresh when a detail or a section opens, and Rescan says what it does', async () => {
    const page = await openAgents({ installs_reconcile: { value: [row({ slug: 'frontend' })] } });
    await openDivision(page, 'Engineering');
    expect(await page.getByRole('button', { name: 'Rescan', exact: true }).getAttribute('title')).toBe(
      'Rescan tools + installs'
    );
    const pills = page.locator('.pills .pill');
    // The file edited by hand in another program while the window kept the focus.
    await rescript(page, 'installs_reconcile', { value: [row({ slug: 'frontend', state: 'modified' })] });
    await agentRow(page, 'Frontend Developer').click();
    await expect.poll(() => texts(pills)).toEqual(['Claude Code Modified']);
    // Put back by hand; seen on the way back from another section.
    await rescript(page, 'installs_reconcile', { value: [row({ slug: 'frontend' })] });
    await page.keyboard.press('Control+2');
    await page.getByRole('tablist', { name: 'Filter tools' }).waitFor();
    await page.keyboard.press('Control+1');
    await expect.poll(() => texts(pills)).toEqual(['Claude Code']);
  });

  it('keeps the pills in one order when an update hands the rows back in another', async () => {
    const user = row({ slug: 'frontend', state: 'outdated' });
    const shop = row({ slug: 'frontend', projectPath: '/home/u/webshop' });
    const page = await openAgents({ installs_reconcile: { value: [user, shop] } });
    await openDivision(page, 'Engineering');
    const reconciles = (await calls(page, 'installs_reconcile')).length;
    await agentRow(page, 'Frontend Developer').click();
    const pills = page.locator('.pills .pill');
    await expect.poll(() => texts(pills)).toEqual(['Claude Code Outdated', 'Claude Code webshop']);
    // The look at the disk that opening the detail asks for.
    await expect.poll(async () => (await calls(page, 'installs_reconcile')).length).toBeGreaterThan(reconciles);
    // The back end lists an updated row after the others.
    await rescript(page, 'installs_reconcile', { value: [shop, { ...user, state: 'current' }] });
    await page.locator('.drifted').getByRole('button', { name: 'Update' }).click();
    await expect.poll(() => texts(pills)).toEqual(['Claude Code', 'Claude Code webshop']);
  });

  it('names the state of every install not in sync and updates one of them, asking first for an edited file', async () => {
    const page = await openAgents({
      installs_reconcile: {
        value: [
          row({ slug: 'frontend' }),
          row({ slug: 'frontend', tool: 'codex', state: 'modified' }),
          row({ slug: 'frontend', tool: 'cursor', state: 'removed', projectPath: '/home/u/app' })
        ]
      },
      update_agent: [{ value: { backups: [] } }, { value: { backups: ['/d/backups/frontend.md.2.bak'] } }],
      reveal_path: { value: null }
    });
    await openDivision(page, 'Engineering');
    await agentRow(page, 'Frontend Developer').click();
    const detail = page.getByRole('complementary', { name: 'Agent detail' });
    await expect
      .poll(() => texts(detail.locator('.pills .pill')))
      .toEqual(['Claude Code', 'Codex Modified', 'Cursor app Missing']);
    const drifted = detail.locator('.drifted li');
    expect(await texts(drifted.locator('.target'))).toEqual(['Codex · Modified', 'Cursor · app · Missing']);
    // A missing file has nothing to compare; an edited one has.
    expect(await drifted.nth(0).getByRole('button', { name: 'See changes' }).count()).toBe(1);
    expect(await drifted.nth(1).getByRole('button', { name: 'See changes' }).count()).toBe(0);

    // A missing file holds nothing of the user's: no question.
    await drifted.nth(1).getByRole('button', { name: 'Update' }).click();
    await expect.poll(() => noticeTitles(page)).toContain('Updated Frontend Developer');
    expect((await calls(page, 'update_agent')).map((call) => call.args)).toEqual([
      { slug: 'frontend', tool: 'cursor', projectPath: '/home/u/app' }
    ]);

    await drifted.nth(0).getByRole('button', { name: 'Update' }).click();
    const ask = page.getByRole('dialog', { name: 'Replace 1 changed file?' });
    await ask.getByRole('button', { name: 'Replace 1' }).click();
    await expect.poll(() => noticeTitles(page)).toContain('Updated Frontend Developer · 1 backup kept');
    const notice = page.locator('.toast-stack > *', { hasText: '1 backup kept' });
    expect(await notice.textContent()).toContain('/d/backups/frontend.md.2.bak');
    await notice.getByRole('button', { name: 'Show backup' }).click();
    await expect
      .poll(() => calls(page, 'reveal_path'))
      .toEqual([{ name: 'reveal_path', args: { path: '/d/backups/frontend.md.2.bak' } }]);
  });

  it('says what the diff compares, opens at the first change and updates from its footer', async () => {
    const same = Array.from({ length: 120 }, (_, i) => `line ${i + 1}`);
    const page = await openAgents({
      installs_reconcile: { value: [row({ slug: 'frontend', state: 'modified' })] },
      agent_diff: {
        value: {
          dest: '/home/u/.claude/agents/frontend.md',
          onDisk: [...same, 'my own edit', 'tail'].join('\n'),
          proposed: [...same, 'tail'].join('\n'),
          differs: true
        }
      },
      update_agent: { value: { backups: ['/d/backups/frontend.md.3.bak'] } }
    });
    await openDivision(page, 'Engineering');
    await agentRow(page, 'Frontend Developer').click();
    await page.locator('.pills .pill').first().click();
    const diff = page.getByRole('dialog', { name: 'Frontend Developer diff' });
    await diff.getByText('my own edit').waitFor();
    expect(await diff.locator('.compares').textContent()).toBe(
      'Your file → catalog version: lines marked − would be replaced by Update'
    );
    // The changed line is in view without scrolling by hand.
    await expect
      .poll(() =>
        diff.evaluate((box) => {
          const body = box.querySelector('.body')!.getBoundingClientRect();
          const line = box.querySelector('.line.del')!.getBoundingClientRect();
          return line.top >= body.top && line.bottom <= body.bottom;
        })
      )
      .toBe(true);
    await diff.locator('footer').getByRole('button', { name: 'Update' }).click();
    await expect.poll(() => diff.count()).toBe(0);
    expect(await noticeTitles(page)).toContain('Updated Frontend Developer · 1 backup kept');
    expect((await calls(page, 'update_agent')).map((call) => call.args)).toEqual([
      { slug: 'frontend', tool: 'claudeCode', projectPath: null }
    ]);
  });

  it('clamps the pane to 60 % of a 1200-pixel window and returns to 420 on a double-click', async () => {
    const page = await openAgents();
    await openDivision(page, 'Engineering');
    await agentRow(page, 'Frontend Developer').click();
    const pane = page.getByRole('complementary', { name: 'Agent detail' });
    const handle = page.getByRole('separator', { name: 'Resize detail pane' });
    const width = async () => Math.round((await pane.boundingBox())!.width);
    await handle.focus();
    await page.keyboard.press('End');
    await expect.poll(width).toBe(720);
    const box = (await handle.boundingBox())!;
    await page.mouse.move(box.x + 3, box.y + 200);
    await page.mouse.down();
    await page.mouse.move(20, box.y + 200);
    await page.mouse.up();
    expect(await width()).toBe(720);
    await handle.dblclick();
    await expect.poll(width).toBe(420);
    expect(await page.evaluate(() => localStorage.getItem('duzoza-agents:detail-pane-width'))).toBe('420');
  });

  it('narrows a widened pane with the window, keeping the list and the close button on screen', async () => {
    const page = await openAgents({}, { width: 1600 });
    await openDivision(page, 'Engineering');
    await agentRow(page, 'Frontend Developer').click();
    const pane = page.getByRole('complementary', { name: 'Agent detail' });
    const width = async () => Math.round((await pane.boundingBox())!.width);
    await page.getByRole('separator', { name: 'Resize detail pane' }).focus();
    await page.keyboard.press('End');
    await expect.poll(width).toBe(900);

    for (const windowWidth of [1000, 880]) {
      await page.setViewportSize({ width: windowWidth, height: 760 });
      await expect.poll(width).toBeLessThanOrEqual(Math.floor(windowWidth * 0.6));
      const list = (await page.locator('.list-pane').boundingBox())!;
      expect(list.width).toBeGreaterThanOrEqual(240);
      const close = (await pane.getByRole('button', { name: 'Close detail' }).boundingBox())!;
      expect(close.x + close.width).toBeLessThanOrEqual(windowWidth);
      // The buttons beside the search stay in the list, none under the detail.
      const rescan = (await page.getByRole('button', { name: 'Rescan', exact: true }).boundingBox())!;
      expect(rescan.x + rescan.width).toBeLessThanOrEqual(list.x + list.width);
    }
    // The width chosen comes back once the window is wide enough again.
    await page.setViewportSize({ width: 1600, height: 760 });
    await expect.poll(width).toBe(900);
  });

  it('floats at 420 pixels over the list in an 800-pixel window, and the dim layer closes it', async () => {
    const page = await openAgents({}, { width: 800, storage: { 'duzoza-agents:detail-pane-width': '600' } });
    await openDivision(page, 'Engineering');
    await agentRow(page, 'Frontend Developer').click();
    const pane = page.getByRole('complementary', { name: 'Agent detail' });
    await pane.waitFor();
    expect(Math.round((await pane.boundingBox())!.width)).toBe(420);
    expect(await page.getByRole('separator', { name: 'Resize detail pane' }).count()).toBe(0);
    await page.mouse.click(100, 400);
    await expect.poll(() => pane.count()).toBe(0);
  });

  it('leaves the Activity drawer opened over a floating detail within reach', async () => {
    const page = await openAgents({}, { width: 800 });
    await openDivision(page, 'Engineering');
    await agentRow(page, 'Frontend Developer').click();
    await page.getByRole('complementary', { name: 'Agent detail' }).waitFor();
    await page.keyboard.press('Control+l');
    const drawer = page.locator('section.drawer');
    await drawer.waitFor();
    // Every control of its head is the element a click there reaches.
    const covered = await drawer.locator('.drawer-head button').evaluateAll((buttons) =>
      buttons
        .filter((button) => {
          const box = button.getBoundingClientRect();
          return !button.contains(document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2));
        })
        .map((button) => button.getAttribute('title') ?? button.textContent)
    );
    expect(covered).toEqual([]);
  });
});

describe('install matrix', () => {
  // Which cells of a row are toggles, and which show "—".
  const matrixRow = (page: Page, index: number) =>
    page.evaluate((i) => {
      const table = document.querySelector('.grid')!;
      const heads = [...table.querySelectorAll('thead th.tool-head')].map((th) => th.textContent!.trim());
      const cells = [...table.querySelectorAll('tbody tr')[i].querySelectorAll('td')];
      return Object.fromEntries(
        heads.map((head, c) => [head, cells[c].querySelector('button') ? 'cell' : cells[c].textContent!.trim()])
      );
    }, index);
  const columns = (page: Page) => page.locator('.grid thead th.tool-head').allTextContents();

  async function openMatrix(replies: Record<string, FakeReply | FakeReply[]>) {
    const page = await openAgents(replies, { storage: { 'duzoza-agents:projects:v1': '["/home/u/app"]' } });
    await openDivision(page, 'Engineering');
    await page.getByRole('button', { name: 'Deploy division…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Install Engineering division' });
    await dialog.waitFor();
    return { page, dialog };
  }

  it('opens the folder picker from "Add project…" at once while there is no project, and the menu once there is', async () => {
    const pickers = (page: Page) =>
      page.evaluate(() => (window as any).__duzozaFake.calls.filter((c: any) => c.name === 'dialog.open').length);
    const page = await openAgents();
    await openDivision(page, 'Engineering');
    await page.getByRole('button', { name: 'Deploy division…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Install Engineering division' });
    await rescript(page, 'shell:dialog.open', { value: null });
    const add = dialog.getByRole('button', { name: 'Add project…' });
    expect(await add.getAttribute('aria-haspopup')).toBeNull();
    await add.click();
    await expect.poll(() => pickers(page)).toBe(1);
    expect(await dialog.getByRole('menu').count()).toBe(0);

    const withProject = await openMatrix({});
    await withProject.dialog.getByRole('button', { name: 'Add project…' }).click();
    const menu = withProject.dialog.getByRole('menu');
    expect(await texts(menu.getByRole('menuitem'))).toEqual([expect.stringContaining('app'), 'New Project…']);
    expect(await pickers(withProject.page)).toBe(0);
  });

  it('explains how a tool is found when none is, and leads to Tools', async () => {
    const { page, dialog } = await openMatrix({
      tools_list: { value: [toolInfo('claudeCode', false), toolInfo('codex', false)] }
    });
    await dialog.getByText(/No supported tools detected on this device/).waitFor();
    expect(await dialog.getByText(/found by its folder in your home folder, for example ~\/\.claude/).count()).toBe(1);
    await dialog.getByRole('button', { name: 'Open Tools' }).click();
    await expect.poll(() => dialog.count()).toBe(0);
    await expect.poll(() => page.locator('.titlebar .title').textContent()).toBe('Tools');
  });

  it('installs the missing agents of a half-full cell', async () => {
    const { page, dialog } = await openMatrix({
      installs_reconcile: { value: [row({ slug: 'backend' })] }
    });
    expect(await dialog.textContent()).toContain('3 agents · toggle a cell');
    const cell = dialog.getByRole('button', { name: 'Install into Claude Code globally' });
    await expect.poll(() => cell.getAttribute('aria-pressed')).toBe('mixed');
    await cell.click();
    await expect.poll(() => noticeTitles(page)).toContain('Installed 2 agents → Claude Code · Global');
    expect((await calls(page, 'install_agent')).map((call) => call.args)).toEqual([
      { slug: 'frontend', tool: 'claudeCode', projectPath: null },
      { slug: 'devops', tool: 'claudeCode', projectPath: null }
    ]);
  });

  it('marks a cell holding an edited file and names the states and the refusals in its tooltip', async () => {
    const { dialog } = await openMatrix({
      installs_reconcile: {
        value: [
          row({ slug: 'frontend', state: 'modified' }),
          row({ slug: 'backend', state: 'outdated' }),
          row({ slug: 'devops', tool: 'codex', state: 'outdated' })
        ]
      },
      tools_list: {
        value: [
          toolInfo('claudeCode', true, 2, { refusals: { devops: 'the name holds ":", which Claude Code refuses' } }),
          toolInfo('codex', true, 1)
        ]
      }
    });
    const claude = dialog.getByRole('button', { name: 'Install into Claude Code globally' });
    const codex = dialog.getByRole('button', { name: 'Install into Codex globally' });
    await expect
      .poll(() => claude.getAttribute('title'))
      .toBe(
        'Claude Code · Global · Outdated · Modified\nCannot install DevOps Automator: the name holds ":", which Claude Code refuses'
      );
    expect(await codex.getAttribute('title')).toBe('Codex · Global · Outdated');
    // Only a file that is not the catalog's own looks changed.
    expect(await claude.evaluate((el) => el.classList.contains('changed'))).toBe(true);
    expect(await codex.evaluate((el) => el.classList.contains('changed'))).toBe(false);
    const project = dialog.getByRole('button', { name: 'Install into Claude Code in app' });
    expect(await project.getAttribute('title')).toBe(
      'Claude Code · app\nCannot install DevOps Automator: the name holds ":", which Claude Code refuses'
    );
  });

  it('names in the tooltip an agent the tool would refuse because one of the same name is installed', async () => {
    const { dialog } = await openMatrix({
      installs_reconcile: { value: [row({ slug: 'frontend', tool: 'codex' })] },
      tools_list: {
        value: [
          toolInfo('claudeCode', true),
          toolInfo('codex', true, 1, { namesakes: { frontend: ['backend'], backend: ['frontend'] } })
        ]
      }
    });
    const codex = dialog.getByRole('button', { name: 'Install into Codex globally' });
    const claude = dialog.getByRole('button', { name: 'Install into Claude Code globally' });
    await expect
      .poll(() => codex.getAttribute('title'))
      .toContain(
        '\nCannot install Backend Architect: Frontend Developer is installed here under the same name, and Codex keeps only one agent of a name'
      );
    // Another tool knows nothing of the clash.
    expect(await claude.getAttribute('title')).toBe('Claude Code · Global');
  });

  type Box = { x: number; y: number; width: number; height: number };
  const apart = (a: Box, b: Box) =>
    a.x + a.width <= b.x || b.x + b.width <= a.x || a.y + a.height <= b.y || b.y + b.height <= a.y;

  it.each([
    // Too low a window for both: the notice stands above the footer, over the grid.
    ['800 × 600', 800, 600, 'Done'],
    // Room below the dialog: the notice stays in its corner, clear of the whole dialog.
    ['1280 × 1000', 1280, 1000, 'dialog']
  ])('shows the notice of a removal clear of the dialog’s Done in a %s window', async (_size, width, height, clear) => {
    const { page, dialog } = await openMatrix({
      installs_reconcile: {
        value: [
          row({ slug: 'frontend', state: 'modified' }),
          row({ slug: 'backend' }),
          row({ slug: 'devops' }),
          ...['/home/u/api', '/home/u/site'].map((projectPath) => row({ slug: 'devops', projectPath }))
        ]
      },
      uninstall_agent: [
        { value: { backups: ['/d/backups/frontend.md.2025-06-01T12-00-00.250+00-00.bak'] } },
        { value: {} }
      ]
    });
    await page.setViewportSize({ width, height });
    await dialog.getByRole('button', { name: 'Remove from Claude Code globally' }).click();
    const notice = page.locator('.toast-stack > *', { hasText: 'Removed 3 agents from Claude Code · 1 backup kept' });
    await notice.waitFor();
    const done = (await dialog.getByRole('button', { name: 'Done', exact: true }).boundingBox())!;
    const other = clear === 'Done' ? done : (await dialog.boundingBox())!;
    const box = (await notice.boundingBox())!;
    expect(apart(box, other), `notice ${JSON.stringify(box)}, ${clear} ${JSON.stringify(other)}`).toBe(true);
    await dialog.getByRole('button', { name: 'Done', exact: true }).click();
    await expect.poll(() => dialog.count()).toBe(0);
  });

  it('removes a full cell at once, but asks first when one of its files is untracked', async () => {
    const full = [
      row({ slug: 'frontend', tool: 'codex' }),
      row({ slug: 'backend', tool: 'codex' }),
      row({ slug: 'devops', tool: 'codex', state: 'outdated' })
    ];
    const { page, dialog } = await openMatrix({
      installs_reconcile: {
        value: [
          ...full,
          row({ slug: 'frontend', projectPath: '/home/u/app' }),
          row({ slug: 'backend', state: 'foreign', projectPath: '/home/u/app' }),
          row({ slug: 'devops', projectPath: '/home/u/app' })
        ]
      }
    });
    await dialog.getByRole('button', { name: 'Remove from Claude Code in app' }).click();
    const confirm = page.getByRole('dialog', { name: 'Delete 3 files from Claude Code?' });
    // Cancel holds the focus: Enter dismisses.
    await dismissDelete(page, confirm, dialog, 'Enter');

    await dialog.getByRole('button', { name: 'Remove from Codex globally' }).click();
    await expect.poll(() => noticeTitles(page)).toContain('Removed 3 agents from Codex');
    expect(await confirm.count()).toBe(0);
    expect((await calls(page, 'uninstall_agent')).map((call) => call.args)).toEqual(
      full.map(({ slug, tool, projectPath }) => ({ slug, tool, projectPath }))
    );
  });

  it('draws "—" where the tool has no such scope', async () => {
    const { page } = await openMatrix({
      tools_list: { value: [toolInfo('claudeCode', true), toolInfo('osaurus', true), toolInfo('cursor', true)] }
    });
    await expect.poll(() => columns(page)).toEqual(['Claude Code', 'Cursor', 'Osaurus']);
    expect(await matrixRow(page, 0)).toEqual({ 'Claude Code': 'cell', Cursor: '—', Osaurus: 'cell' });
    expect(await matrixRow(page, 1)).toEqual({ 'Claude Code': 'cell', Cursor: 'cell', Osaurus: '—' });
  });

  it('has a column for every installable tool until the tool list arrives', async () => {
    const { page } = await openMatrix({
      tools_list: { hold: true },
      installs_reconcile: {
        value: [row({ slug: 'devops', tool: 'geminiCli' }), row({ slug: 'frontend', tool: 'qwen', state: 'removed' })]
      }
    });
    await expect
      .poll(() => columns(page))
      .toEqual([
        'Claude Code',
        'Codex',
        'Gemini CLI',
        'GitHub Copilot',
        'Qwen Code',
        'Cursor',
        'opencode',
        'Osaurus',
        'Antigravity'
      ]);
    while (await release(page, 'tools_list', { value: [toolInfo('claudeCode', true), toolInfo('codex', false)] }));
    // Undetected tools stay only while these agents have files in them.
    await expect.poll(() => columns(page)).toEqual(['Claude Code', 'Gemini CLI']);
  });
});
