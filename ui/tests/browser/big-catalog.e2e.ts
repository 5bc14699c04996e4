// A catalog of 80 divisions and 240 agents in an 800-pixel window: the sidebar,
// the Agents home and its division menu, the dashboard's charts, the deploy
// dialog and Settings › Catalog stay usable, nothing is pushed out of the window.
import type { Locator, Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { commandNames, fileHarness } from './harness';
import { BIG_AGENTS, BIG_CATEGORIES, DIVISION_COUNT, bigCatalogReplies } from './big-catalog-fixture';
import { texts } from './fixtures';

const harness = fileHarness();

const WIDTH = 800;
const HEIGHT = 720;
const PROJECT = '/home/u/src/web-shop';

async function open(section?: string) {
  const opened = await harness.open(
    { replies: bigCatalogReplies() as never },
    {
      storage: {
        'duzoza-agents:projects:v1': JSON.stringify([PROJECT]),
        ...(section ? { 'duzoza-agents:default-section': section } : {})
      }
    }
  );
  await opened.page.setViewportSize({ width: WIDTH, height: HEIGHT });
  await expect.poll(() => commandNames(opened.page), { timeout: 20000 }).toContain('installs_reconcile');
  await opened.page.getByText(`${BIG_AGENTS.length} agents in the catalog`).waitFor();
  return opened;
}

/** The boxes of the elements that reach out of the window sideways, or that cut their own text. */
function misfits(locator: Locator): Promise<string[]> {
  return locator.evaluateAll((roots, width) => {
    const found: string[] = [];
    for (const root of roots)
      for (const el of [root, ...root.querySelectorAll<HTMLElement>('*')] as HTMLElement[]) {
        const box = el.getBoundingClientRect();
        if (box.width <= 1 || box.height <= 1) continue;
        const name = `${el.tagName.toLowerCase()}.${[...el.classList].join('.')} "${(el.textContent ?? '').trim().slice(0, 40)}"`;
        if (box.right > width + 1 || box.left < -1) found.push(`outside: ${name}`);
      }
    return found;
  }, WIDTH);
}

/** Whether the page itself scrolls sideways: nothing may widen it past the window. */
const pageOverflows = (page: Page) => page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth + 1);

/** The names of the elements whose text is cut short. */
const cut = (locator: Locator) =>
  locator.evaluateAll((all) =>
    all.filter((el) => el.scrollWidth > el.clientWidth + 1).map((el) => (el.textContent ?? '').trim())
  );

describe('a catalog of 80 divisions at 800 pixels', () => {
  it('lists every division on the Agents home in full, and a division menu that fits the window and scrolls', async () => {
    const { page, errors } = await open('personas');
    const rows = page.locator('.division .name');
    await expect.poll(() => rows.count()).toBe(DIVISION_COUNT);
    expect(await cut(rows)).toEqual([]);
    expect(await pageOverflows(page)).toBe(false);
    // The sidebar keeps its items and its catalog line whole.
    expect(await misfits(page.locator('.sidebar'))).toEqual([]);
    expect(await cut(page.locator('.sidebar .label, .sidebar .name'))).toEqual([]);

    await page.locator('.division .open').first().click();
    await page.locator('.division-button').click();
    const menu = page.getByRole('menu', { name: 'All divisions' });
    await menu.waitFor();
    expect(await menu.getByRole('menuitemradio').count()).toBe(DIVISION_COUNT + 1);
    const box = (await menu.boundingBox())!;
    expect(box.x + box.width).toBeLessThanOrEqual(WIDTH);
    expect(box.y + box.height).toBeLessThanOrEqual(HEIGHT);
    // The menu scrolls inside itself, and its names are whole.
    expect(await menu.evaluate((el) => el.scrollHeight > el.clientHeight)).toBe(true);
    expect(await cut(menu.locator('.label'))).toEqual([]);
    // The last division can be reached and chosen.
    const last = BIG_CATEGORIES.map((division) => division.label)
      .sort((a, b) => a.localeCompare(b))
      .at(-1)!;
    await menu.getByRole('menuitemradio', { name: new RegExp(`^${last}`) }).click();
    await expect.poll(() => page.locator('.division-button').textContent()).toContain(last);
    expect(errors).toEqual([]);
  });

  it('keeps the dashboard’s division legends short, with the rest a click away, inside the window', async () => {
    const { page } = await open('dashboard');
    const legend = page.locator('.legend').filter({ has: page.locator('.legend-item') });
    await legend.first().waitFor();
    const items = legend.locator('.legend-item:not(.more)');
    expect(await items.count()).toBe(16);
    const more = legend.locator('.legend-item.more');
    const shown = await texts(more);
    expect(shown).toEqual([expect.stringMatching(/^\+\d+ more$/)]);
    const hidden = Number(shown[0].match(/\d+/)![0]);
    await more.click();
    await expect.poll(() => items.count()).toBe(16 + hidden);
    expect(await more.getAttribute('aria-expanded')).toBe('true');
    expect(await texts(more)).toEqual(['Show fewer']);

    // The catalog bar: the labels around it are long enough to read, the others listed under it, folded too.
    const plotted = page.locator('.plot > .label .name');
    await expect.poll(() => plotted.count()).toBeGreaterThan(4);
    const widths = await plotted.evaluateAll((all) => all.map((el) => el.getBoundingClientRect().width));
    // At least some five letters of a caption: a name cut to two or three letters gives way to the list.
    expect(Math.min(...widths)).toBeGreaterThanOrEqual(32);
    const rest = page.locator('.rest');
    expect(await rest.locator('.label').count()).toBe(16);
    await rest.locator('.more').click();
    await expect.poll(() => rest.locator('.label').count()).toBeGreaterThan(16);
    expect((await plotted.count()) + (await rest.locator('.label').count())).toBe(DIVISION_COUNT);

    expect(await misfits(page.locator('.section'))).toEqual([]);
    expect(await pageOverflows(page)).toBe(false);
  });

  it('opens the deploy dialog with every division, inside the window, its list scrolling', async () => {
    const { page } = await open('projects');
    await page.getByRole('button', { name: /web-shop/ }).click();
    await page.getByRole('button', { name: 'Deploy…', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Deploy into web-shop' });
    await dialog.waitFor();
    const box = (await dialog.boundingBox())!;
    expect(box.x).toBeGreaterThanOrEqual(0);
    expect(box.x + box.width).toBeLessThanOrEqual(WIDTH);
    expect(box.y + box.height).toBeLessThanOrEqual(HEIGHT);
    const divisions = dialog.getByRole('group', { name: 'Divisions' }).locator('.item');
    expect(await divisions.count()).toBe(DIVISION_COUNT);
    const items = dialog.locator('.items');
    expect(await items.evaluate((el) => el.scrollHeight > el.clientHeight)).toBe(true);
    // The last division is reached by scrolling the list, and opens.
    await divisions.last().scrollIntoViewIfNeeded();
    await divisions.last().click();
    await expect.poll(() => divisions.last().getAttribute('aria-pressed')).toBe('true');
    expect(await misfits(dialog)).toEqual([]);
  });

  it('counts the agents and divisions in Settings › Catalog and in the notice of a first choice', async () => {
    const { page } = await open();
    await page.keyboard.press('Control+Comma');
    await page.getByRole('dialog', { name: 'Settings' }).getByRole('tab', { name: 'Catalog' }).click();
    const panel = page.getByRole('tabpanel', { name: 'Settings — Catalog' });
    await expect.poll(() => panel.getByTestId('catalog-agents').textContent()).toBe(String(BIG_AGENTS.length));
    expect(await panel.getByTestId('catalog-divisions').textContent()).toBe(String(DIVISION_COUNT));

    const first = await harness.open({
      replies: bigCatalogReplies({
        catalog_configured: { value: false },
        catalog_source_get: { value: { kind: 'bundled' } },
        catalog_source_set: { value: { version: 'baseline', commit: null, fetchedAt: '', count: BIG_AGENTS.length } }
      }) as never,
      shell: { 'dialog.open': { value: '/home/u/src/big-agents' } }
    });
    await first.page.setViewportSize({ width: WIDTH, height: HEIGHT });
    const dialog = first.page.getByRole('dialog', { name: 'Choose your agent catalog' });
    await dialog.getByRole('button', { name: /Use my own clone/ }).click();
    await dialog.getByRole('button', { name: 'Choose folder…' }).click();
    const notice = first.page.locator('.toast-stack > *', { hasText: 'Using your clone' });
    await notice.waitFor();
    expect(await notice.textContent()).toContain(`${BIG_AGENTS.length} agents · ${DIVISION_COUNT} divisions`);
  });
});
