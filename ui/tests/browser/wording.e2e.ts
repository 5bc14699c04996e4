import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { AGENTS, dashboardReplies } from './dash-fixtures';
import { commandNames, fileHarness } from './harness';

const harness = fileHarness();

// Words that name a control no view has, a number that is not true, or the
// program's insides.
const FALSE_WORDS = [/use with/i, /\bIPC\b/, /200\+/];

/** Everything the page shows or says: the drawn text, tooltips, placeholders, names. */
function shownText(page: Page): Promise<string> {
  return page.evaluate(() => {
    const parts = [document.body.innerText];
    for (const element of document.querySelectorAll('[title], [placeholder], [aria-label]'))
      for (const name of ['title', 'placeholder', 'aria-label']) parts.push(element.getAttribute(name) ?? '');
    return parts.join('\n');
  });
}

const title = (page: Page) => page.locator('.titlebar .title').textContent();

describe('the words the page uses', () => {
  it('names no missing control, untrue number or internal in any section or overlay', async () => {
    const { page } = await harness.open({ replies: dashboardReplies() });
    await expect.poll(() => commandNames(page)).toContain('catalog_configured');
    const seen: string[] = [];
    const look = async (where: string) => seen.push(`[${where}]\n${await shownText(page)}`);

    const sections = ['Dashboard', 'Agents', 'Tools', 'Teams', 'Projects', 'Runbooks', 'Activity'];
    for (const [digit, name] of sections.entries()) {
      await page.keyboard.press(`Control+${digit}`);
      await expect.poll(() => title(page)).toBe(name);
      await look(name);
    }
    // Every tool's detail, where the default-target switch and the empty list live.
    await page.keyboard.press('Control+2');
    const rows = page.locator('.tool-row');
    await expect.poll(() => rows.count()).toBeGreaterThan(0);
    for (let index = 0; index < (await rows.count()); index++) {
      await rows.nth(index).click();
      await look(`Tools ${index}`);
    }

    await page.keyboard.press('Control+k');
    await expect.poll(() => page.getByRole('combobox', { name: 'Command palette search' }).count()).toBe(1);
    await look('palette');
    await page.keyboard.press('Escape');

    await page.getByRole('button', { name: 'Open the Playbook' }).click();
    await expect.poll(() => page.getByRole('dialog', { name: 'The Playbook' }).count()).toBe(1);
    await look('Playbook');
    await page.keyboard.press('Escape');

    await page.evaluate(() => (window as any).__duzozaFake.emit('menu:about'));
    await expect.poll(() => page.getByTestId('version').textContent()).toContain('0.3.0');
    await look('About');
    // The catalog in use, counted.
    expect(await page.locator('.credits').textContent()).toContain(`${AGENTS.length} agents in the catalog in use`);
    await page.keyboard.press('Escape');

    await page.keyboard.press('Control+Comma');
    const pane = page.getByRole('dialog', { name: 'Settings' });
    for (const tab of ['Appearance', 'Catalog', 'Network', 'GitHub', 'Activity', 'About']) {
      await pane.getByRole('tab', { name: tab }).click();
      await expect.poll(() => page.getByRole('tabpanel', { name: `Settings — ${tab}` }).count()).toBe(1);
      await look(`Settings ${tab}`);
    }
    await page.keyboard.press('Escape');

    const text = seen.join('\n');
    expect(text).toContain('Default target');
    for (const word of FALSE_WORDS) expect(text, String(word)).not.toMatch(word);
  });

  it('says the same in the first-run dialog', async () => {
    const { page } = await harness.open({ replies: dashboardReplies({ catalog_configured: { value: false } }) });
    await expect.poll(() => page.getByRole('dialog', { name: 'Choose your agent catalog' }).count()).toBe(1);
    const text = await shownText(page);
    expect(text).toContain('Where should your agent catalog live?');
    for (const word of [...FALSE_WORDS, /shared with the CLI/, /Find Duzoza Agents/])
      expect(text, String(word)).not.toMatch(word);
  });
});
