// Every language at the narrowest window the app is laid out for: no text may
// be cut or pushed out of its box, nor an icon pressed, in the frame, the
// sections or the dialogs.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { en, overlays } from '../../src/lib/i18n/catalogs';
import { localeCodes, type LocaleCode } from '../../src/lib/i18n/locales';
import { commandNames, fileHarness } from './harness';
import { AGENTS, row, script, toolInfo } from './fixtures';
import { TOOLS, dashboardReplies } from './dash-fixtures';

const harness = fileHarness();

const WIDTH = 800;
const text = (code: LocaleCode, key: string) => overlays[code][key] ?? en[key];

/**
 * The texts of a region that do not fit: an element whose own text is wider
 * than its box (cut, or ellipsised), a text or control that lies outside the
 * region or the window, and an icon pressed narrower than it is drawn.
 */
function misfits(page: Page, selector: string): Promise<string[]> {
  return page.evaluate(
    ([selector, width]) => {
      const found: string[] = [];
      const roots = [...document.querySelectorAll<HTMLElement>(selector as string)];
      if (roots.length === 0) return [`no ${selector}`];
      for (const root of roots) {
        const bounds = root.getBoundingClientRect();
        const right = Math.min(bounds.right, width as number);
        for (const el of [root, ...root.querySelectorAll<HTMLElement>('*')]) {
          const style = getComputedStyle(el);
          const box = el.getBoundingClientRect();
          if (box.width <= 1 || box.height <= 1 || style.visibility === 'hidden') continue;
          const drawn = Number(el.getAttribute('width'));
          // The laid-out width, which a dialog's opening scale does not change.
          if (el.tagName.toLowerCase() === 'svg' && drawn > 0 && parseFloat(style.width) < drawn - 0.5) {
            const label = el.closest('button, a, [role="tab"]');
            found.push(`squashed: icon in "${(label?.textContent ?? '').trim().slice(0, 60)}"`);
          }
          const own = [...el.childNodes].some((node) => node.nodeType === Node.TEXT_NODE && node.textContent!.trim());
          const control = el.matches('button, [role="tab"], a, input, select');
          if (!own && !control) continue;
          const name = `${el.tagName.toLowerCase()}.${[...el.classList].join('.')} "${(el.textContent || el.getAttribute('aria-label') || '').trim().slice(0, 60)}"`;
          // A text shortened where its whole is a hover away, in the title of its box, is
          // laid out so on purpose (a chart's label as wide as its share).
          const whole = el.closest('[title]')?.getAttribute('title') ?? '';
          const titled = whole.includes((el.textContent ?? '').trim());
          if (own && !titled && style.display !== 'inline' && el.scrollWidth > el.clientWidth + 1)
            found.push(`cut: ${name}`);
          if (box.right > right + 1 || box.left < bounds.left - 1) found.push(`outside: ${name}`);
        }
      }
      return found;
    },
    [selector, WIDTH] as const
  );
}

async function openIn(code: LocaleCode) {
  const { page, errors } = await harness.open(
    script({
      tools_list: { value: [toolInfo('claudeCode', true, 2), toolInfo('codex', true)] },
      installs_reconcile: { value: [row({ slug: 'frontend' }), row({ slug: 'ux', state: 'outdated' })] }
    }),
    { storage: { 'duzoza-agents:locale': code } }
  );
  await page.setViewportSize({ width: WIDTH, height: 720 });
  await expect.poll(() => commandNames(page), { timeout: 20000 }).toContain('catalog_configured');
  await expect.poll(() => page.evaluate(() => document.documentElement.lang)).toBe(code);
  await page.getByText(text(code, `nav.catalogStatus.many`).replace('{count}', String(AGENTS.length))).waitFor();
  return { page, errors };
}

describe.each(localeCodes)('at 800 px in %s', (code) => {
  // Bounded for a loaded machine; it judges no speed.
  it('fits the frame, the Tools section and its dialogs', { timeout: 60000 }, async () => {
    const { page, errors } = await openIn(code);
    expect(await misfits(page, 'nav.sidebar'), 'sidebar').toEqual([]);
    expect(await misfits(page, 'header.titlebar'), 'title bar').toEqual([]);

    await page.keyboard.press('Control+2');
    await page.getByRole('tablist', { name: text(code, 'tools.filterTools') }).waitFor();
    await page.locator('.tools .rows button').first().click();
    await page.locator('.tools .detail h2').waitFor();
    expect(await misfits(page, '.tools .list-pane > .list-head'), 'Tools filter bar').toEqual([]);
    expect(await misfits(page, '.tools'), 'Tools').toEqual([]);

    await page.getByRole('button', { name: text(code, 'tools.removeAll') }).click();
    await page.getByRole('alertdialog').waitFor();
    expect(await misfits(page, '[role="alertdialog"]'), 'remove-all confirmation').toEqual([]);
    await page.keyboard.press('Escape');
    await expect.poll(() => page.getByRole('alertdialog').count()).toBe(0);

    await page.keyboard.press('Control+k');
    await page.getByRole('dialog').waitFor();
    expect(await misfits(page, '[role="dialog"]'), 'palette').toEqual([]);
    await page.keyboard.press('Escape');
    await expect.poll(() => page.getByRole('dialog').count()).toBe(0);

    await page.keyboard.press('Control+,');
    await page.getByRole('dialog').waitFor();
    expect(await misfits(page, '[role="dialog"]'), 'settings').toEqual([]);
    expect(errors).toEqual([]);
  });
});

describe.each(localeCodes)('the Agents list and detail at 800 px in %s', (code) => {
  it('fit the search row, every lens and the rows of installs not in sync', { timeout: 60000 }, async () => {
    const { page } = await harness.open(
      script({
        tools_list: { value: [toolInfo('claudeCode', true, 4), toolInfo('geminiCli', true, 2)] },
        installs_reconcile: {
          value: [
            row({ slug: 'frontend', tool: 'geminiCli', state: 'modified' }),
            row({ slug: 'frontend', state: 'outdated' }),
            row({ slug: 'backend', state: 'foreign' }),
            row({ slug: 'devops', state: 'removed' }),
            row({ slug: 'backend', tool: 'geminiCli' })
          ]
        }
      }),
      { storage: { 'duzoza-agents:locale': code } }
    );
    await page.setViewportSize({ width: WIDTH, height: 600 });
    await expect.poll(() => page.evaluate(() => document.documentElement.lang)).toBe(code);
    const division = text(code, 'category.engineering');
    await page
      .getByRole('button', { name: new RegExp(`^${division}`) })
      .first()
      .click();
    const tabs = page.getByRole('tablist').getByRole('tab');
    // All, attention, in sync, outdated, untracked, missing; not installed has none here.
    await expect.poll(() => tabs.count()).toBe(6);
    expect(await misfits(page, '.list-head'), 'search row and lenses').toEqual([]);

    // With a search typed and Select beside it, the field's clear button is its own.
    await page.getByLabel(text(code, 'agents.searchLabel')).fill('e');
    const clear = (await page.getByRole('button', { name: text(code, 'common.clear') }).boundingBox())!;
    const select = (await page.getByRole('button', { name: text(code, 'common.select'), exact: true }).boundingBox())!;
    expect(clear.x + clear.width, 'the clear button ends before Select').toBeLessThanOrEqual(select.x);

    await page
      .getByRole('button', { name: /^Frontend Developer/ })
      .first()
      .click();
    await page.locator('.drifted li').first().waitFor();
    expect(await misfits(page, '.drifted'), 'installs not in sync').toEqual([]);
  });
});

/** Settings open on one tab, found by its name in this language. */
async function settingsTab(page: Page, code: LocaleCode, key: string) {
  await page.keyboard.press('Control+,');
  await page.getByRole('tab', { name: text(code, key) }).click();
  await page
    .getByRole('tabpanel', { name: text(code, 'settings.paneLabel').replace('{section}', text(code, key)) })
    .waitFor();
}

describe.each(localeCodes)('at 800 px in %s, the other sections', (code) => {
  // A managed git catalog, installs in every state, a project and a tool at a path of
  // its own: the screens where the longest labels of each language stand in a row.
  // Bounded for a loaded machine; it judges no speed.
  it(
    'fit the dashboard, the agents, the teams, the tool location, a copied prompt and the catalog',
    { timeout: 60000 },
    async () => {
      const tools = TOOLS.map((tool, i) => (i === 0 ? { ...tool, customPath: '/mnt/c/Users/me/.claude' } : tool));
      const { page, errors } = await harness.open(
        { replies: dashboardReplies({ tools_list: { value: tools } }) },
        { storage: { 'duzoza-agents:locale': code, 'duzoza-agents:default-section': 'dashboard' } }
      );
      await page.setViewportSize({ width: WIDTH, height: 720 });
      await expect.poll(() => commandNames(page), { timeout: 20000 }).toContain('catalog_status');
      await page.getByText(text(code, 'dashboard.manageTools')).first().waitFor();
      expect(await misfits(page, 'main.content'), 'dashboard').toEqual([]);

      await page.keyboard.press('Control+1');
      await page
        .getByRole('button', { name: new RegExp(`^${text(code, 'category.engineering')}`) })
        .first()
        .click();
      await page.getByRole('tablist', { name: text(code, 'agents.filterByInstallState') }).waitFor();
      expect(await misfits(page, 'main.content'), 'agents of a division').toEqual([]);

      await page.keyboard.press('Control+3');
      await page.getByRole('button', { name: text(code, 'teams.export') }).waitFor();
      expect(await misfits(page, 'main.content'), 'teams').toEqual([]);

      await page.keyboard.press('Control+2');
      await page.locator('.tools .rows button').first().click();
      await page.getByRole('button', { name: text(code, 'tools.location') }).click();
      await page.getByRole('button', { name: text(code, 'tools.locationReset') }).waitFor();
      expect(await misfits(page, '.tools'), 'tool location').toEqual([]);

      await page.getByRole('button', { name: text(code, 'titlebar.openPlaybook') }).click();
      await page.locator('[role="dialog"] .prompt-card .copy').first().click();
      await page.locator('[role="dialog"] .prompt-card .copy.done').waitFor();
      expect(await misfits(page, '[role="dialog"]'), 'a prompt just copied').toEqual([]);
      await page.keyboard.press('Escape');
      await expect.poll(() => page.getByRole('dialog').count()).toBe(0);

      await settingsTab(page, code, 'settings.catalog');
      await page.getByRole('button', { name: text(code, 'catalog.pullLatest') }).waitFor();
      expect(await misfits(page, '[role="dialog"]'), 'catalog settings').toEqual([]);
      expect(errors).toEqual([]);
    }
  );

  it('fit an empty tool list and unreadable settings', { timeout: 60000 }, async () => {
    const unreadable = { error: { code: 'internal', message: 'settings file is unreadable' } };
    const { page } = await harness.open(
      {
        replies: dashboardReplies({
          settings_get: unreadable,
          installs_reconcile: { value: [] },
          tools_list: { value: TOOLS.map((tool) => ({ ...tool, detected: false, installedCount: 0 })) }
        })
      },
      { storage: { 'duzoza-agents:locale': code, 'duzoza-agents:default-section': 'tools' } }
    );
    await page.setViewportSize({ width: WIDTH, height: 720 });
    await page.getByRole('button', { name: text(code, 'tools.showAll') }).waitFor();
    expect(await misfits(page, '.tools'), 'empty tool list').toEqual([]);

    await settingsTab(page, code, 'settings.network');
    await page.getByRole('button', { name: text(code, 'network.reset') }).waitFor();
    expect(await misfits(page, '[role="dialog"]'), 'unreadable settings').toEqual([]);
  });
});

describe('the division pill of an agent', () => {
  // Pills read in lower case, except in German, which capitalises its nouns.
  it.each([
    ['en', 'engineering'],
    ['fr', text('fr', 'category.engineering').toLowerCase()],
    ['de', text('de', 'category.engineering')]
  ] as const)('in %s reads %j', async (code, shown) => {
    const { page } = await openIn(code);
    const division = text(code, 'category.engineering');
    await page.keyboard.press('Control+1');
    await page
      .getByRole('button', { name: new RegExp(`^${division}`) })
      .first()
      .click();
    await page
      .getByRole('button', { name: /^Frontend Developer/ })
      .first()
      .click();
    const pill = page.locator('.pill').filter({ hasText: division }).first();
    await pill.waitFor();
    expect((await pill.innerText()).trim()).toBe(shown);
  });
});
