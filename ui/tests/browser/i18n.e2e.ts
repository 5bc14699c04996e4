import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { en, overlays } from '../../src/lib/i18n/catalogs';
import type { LocaleCode } from '../../src/lib/i18n/locales';
import { commandNames, startHarness, type Harness } from './harness';

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => {
  await harness?.close();
});

const CATALOG = {
  catalog_configured: { value: true },
  corpus_list: { value: [] },
  corpus_categories: { value: [] }
};

/** A key's text as the page shows it in a language: its own, else English. */
const text = (code: LocaleCode, key: string) => overlays[code][key] ?? en[key];

// A bound for a page that starts slowly on a busy machine, not a judgement of speed.
const settle = { timeout: 20_000 };

const NAV_KEYS = ['dashboard', 'agents', 'tools', 'teams', 'projects', 'runbooks', 'activity'].map((id) => `nav.${id}`);
const sidebarLabels = (page: Page) => page.locator('nav.sidebar .item .label').allTextContents();
const documentLang = (page: Page) => page.evaluate(() => document.documentElement.lang);

async function openIn(locale: string) {
  const opened = await harness.open({ replies: CATALOG }, { locale });
  await expect.poll(() => commandNames(opened.page), settle).toContain('catalog_configured');
  return opened;
}

describe('the language at start-up', () => {
  it.each([
    [['fr-FR'], 'fr'],
    [['zh-HK'], 'zh-TW'],
    [['pt'], 'pt-BR'],
    // Matched by its first letters: no region or end is needed after "ko".
    [['kok'], 'ko']
  ] as const)('follows the browser languages %j: %s', async ([tag], code) => {
    const { page, errors } = await openIn(tag);
    expect(await page.evaluate(() => [...navigator.languages])).toEqual([tag]);
    await expect.poll(() => documentLang(page), settle).toBe(code);
    const expected = NAV_KEYS.map((key) => text(code, key));
    await expect.poll(() => sidebarLabels(page), settle).toEqual(expected);
    // Most of them are the language's own words, not English ones that happen to fit.
    expect(expected.filter((label, i) => label !== en[NAV_KEYS[i]]).length).toBeGreaterThanOrEqual(4);
    expect(await page.getByRole('navigation', { name: text(code, 'nav.primary') }).count()).toBe(1);
    // A detected language is not a choice: nothing is stored.
    expect(await page.evaluate(() => localStorage.getItem('duzoza-agents:locale'))).toBeNull();
    expect(errors).toEqual([]);
  });
});
