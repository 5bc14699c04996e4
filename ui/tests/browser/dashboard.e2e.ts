import type { Locator, Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { commandNames, fileHarness } from './harness';
import { dashboardReplies, gitStatus } from './dash-fixtures';

const harness = fileHarness();

const DASHBOARD = { 'duzoza-agents:default-section': 'dashboard' };
const title = (page: Page) => page.locator('.titlebar .title').textContent();

/** A point on a drawn ring, `turn` of the way round from 12 o'clock, in page coordinates. */
function onRing(slice: Locator, turn: number) {
  return slice.evaluate((circle, turn) => {
    const svg = (circle as SVGCircleElement).ownerSVGElement!;
    const box = svg.getBoundingClientRect();
    const scale = box.width / svg.viewBox.baseVal.width;
    const r = (circle as SVGCircleElement).r.baseVal.value * scale;
    const angle = turn * 2 * Math.PI;
    return { x: box.x + box.width / 2 + r * Math.sin(angle), y: box.y + box.height / 2 - r * Math.cos(angle) };
  }, turn);
}

async function clickRing(page: Page, slice: Locator, turn: number) {
  await slice.scrollIntoViewIfNeeded();
  const { x, y } = await onRing(slice, turn);
  await page.mouse.click(x, y);
}

async function openDashboard(replies = dashboardReplies(), options: { width?: number } = {}) {
  const opened = await harness.open({ replies }, { storage: DASHBOARD });
  if (options.width) await opened.page.setViewportSize({ width: options.width, height: 800 });
  await expect.poll(() => title(opened.page)).toBe('Dashboard');
  await expect.poll(() => commandNames(opened.page)).toContain('catalog_status');
  return opened;
}

describe('dashboard', () => {
  it('shows the catalog bar for a managed git catalog and none for a read-only clone or a bundled copy', async () => {
    const bar = (page: Page) => page.getByRole('button', { name: 'Update from GitHub' });
    const managed = await openDashboard();
    await bar(managed.page).waitFor();
    expect(await managed.page.locator('.catalog-bar .repo').textContent()).toBe('zezudorivuvi/duzoza-agents');

    const readOnly = { kind: 'userClone', path: '/home/u/src/duzoza-agents', manage: false };
    const clone = await openDashboard(
      dashboardReplies({
        catalog_source_get: { value: readOnly },
        catalog_status: { value: gitStatus({ source: readOnly }) }
      })
    );
    // The tiles come from the same answers; by then the bar would have been drawn.
    await expect.poll(() => clone.page.locator('.tile .number').first().textContent()).toBe('90');
    expect(await bar(clone.page).count()).toBe(0);

    const bundled = await openDashboard(
      dashboardReplies({
        catalog_source_get: { value: { kind: 'bundled' } },
        catalog_status: { value: gitStatus({ source: { kind: 'bundled' }, isGit: false, repoSlug: null }) }
      })
    );
    await expect.poll(() => bundled.page.locator('.tile .number').first().textContent()).toBe('90');
    expect(await bar(bundled.page).count()).toBe(0);
  });

  it('computes the tiles from the rows and leads from them into the Agents section', async () => {
    const { page } = await openDashboard();
    await expect
      .poll(() => page.locator('.tile').allInnerTexts())
      .toEqual(['90\nagents available', '13\nTotal Installed', '3\nneed attention', '1\nfound to track']);
    await page.locator('.tile.warning').click();
    await expect.poll(() => title(page)).toBe('Agents');
  });

  it('opens the Agents section from the Modified row and slice of Install health', async () => {
    const { page } = await openDashboard();
    const health = page.locator('section', { has: page.getByRole('heading', { name: 'Install health' }) });
    await health.getByRole('button', { name: /^Modified\s*1$/ }).click();
    await expect.poll(() => title(page)).toBe('Agents');
    await page.getByRole('button', { name: /^Dashboard/ }).click();
    // In sync 10, Outdated 1, then Modified 1 of 14: its arc lies from 11/14 to 12/14 of the turn.
    const modified = health.getByRole('button', { name: 'Modified: 1' });
    await clickRing(page, modified, 11.5 / 14);
    await expect.poll(() => title(page)).toBe('Agents');
  });

  it('stacks the cards into one column at 820 pixels and keeps two at 821', async () => {
    const columns = async (page: Page) => {
      const xs = await page.locator('.card-box').evaluateAll((cards) => cards.map((c) => c.getBoundingClientRect().x));
      return new Set(xs.map(Math.round)).size;
    };
    const narrow = await openDashboard(dashboardReplies(), { width: 820 });
    expect(await columns(narrow.page)).toBe(1);
    await narrow.page.setViewportSize({ width: 821, height: 800 });
    await expect.poll(() => columns(narrow.page)).toBe(2);
  });

  it('shares the hovered division between the donuts and the catalog bar', async () => {
    const { page } = await openDashboard();
    // The largest division's arc starts at 12 o'clock: point at the ring there, not at the badge.
    const slice = page.getByRole('button', { name: 'Engineering: 3 in Claude Code' });
    await slice.scrollIntoViewIfNeeded();
    const point = await onRing(slice, 0.05);
    await page.mouse.move(point.x, point.y);
    const segment = page.getByRole('button', { name: 'Design: 22 agents' });
    await expect.poll(() => segment.evaluate((el) => getComputedStyle(el).opacity)).toBe('0.22');
    await page.locator('.card-box.wide h2').hover();
    await expect.poll(() => segment.evaluate((el) => getComputedStyle(el).opacity)).toBe('1');
    await clickRing(page, slice, 0.05);
    await expect.poll(() => title(page)).toBe('Agents');
  });

  it('gives the cross-tool donuts a legend of their divisions that points at them too', async () => {
    const { page } = await openDashboard();
    const legend = page.locator('.donuts + .legend .legend-item');
    await expect.poll(() => legend.count()).toBeGreaterThan(1);
    const names = await legend.allTextContents();
    expect(new Set(names).size).toBe(names.length);
    expect(names.map((name) => name.trim())).toContain('Engineering');
    const other = page.getByRole('button', { name: 'Engineering: 3 in Claude Code' });
    await legend.filter({ hasNotText: 'Engineering' }).first().hover();
    await expect.poll(() => other.evaluate((el) => getComputedStyle(el).opacity)).not.toBe('1');
  });
});
