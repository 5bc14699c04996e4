import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { en, overlays } from '../../src/lib/i18n/catalogs';
import { localeNames, type LocaleCode } from '../../src/lib/i18n/locales';
import { agent } from './fixtures';
import { commandNames, fileHarness } from './harness';

const harness = fileHarness();

// A catalog with agents, so that the Agents section draws its search row.
const CATALOG = {
  catalog_configured: { value: true },
  corpus_list: { value: [agent('a', 'Alpha', 'design'), agent('b', 'Beta', 'design')] },
  corpus_categories: { value: [] }
};

/** A key's text as the page shows it in a language: its own, else English. */
const text = (code: LocaleCode, key: string) => overlays[code][key] ?? en[key];

const NAV_KEYS = ['dashboard', 'agents', 'tools', 'teams', 'projects', 'runbooks', 'activity'].map((id) => `nav.${id}`);
const sidebarLabels = (page: Page) => page.locator('nav.sidebar .item .label').allTextContents();
const documentLang = (page: Page) => page.evaluate(() => document.documentElement.lang);

async function openIn(locale: string) {
  const opened = await harness.open({ replies: CATALOG }, { locale });
  await expect.poll(() => commandNames(opened.page)).toContain('catalog_configured');
  return opened;
}

describe('the language at start-up', () => {
  it.each([
    [['fr-FR'], 'fr'],
    [['zh-HK'], 'zh-TW'],
    [['pt'], 'pt-BR'],
    [['ko-KR'], 'ko']
  ] as const)('follows the browser languages %j: %s', async ([tag], code) => {
    const { page, errors } = await openIn(tag);
    expect(await page.evaluate(() => [...navigator.languages])).toEqual([tag]);
    await expect.poll(() => documentLang(page)).toBe(code);
    const expected = NAV_KEYS.map((key) => text(code, key));
    await expect.poll(() => sidebarLabels(page)).toEqual(expected);
    // Most of them are the language's own words, not English ones that happen to fit.
    expect(expected.filter((label, i) => label !== en[NAV_KEYS[i]]).length).toBeGreaterThanOrEqual(4);
    expect(await page.getByRole('navigation', { name: text(code, 'nav.primary') }).count()).toBe(1);
    // A detected language is not a choice: nothing is stored.
    expect(await page.evaluate(() => localStorage.getItem('duzoza-agents:locale'))).toBeNull();
    expect(errors).toEqual([]);
  });
});

describe('line breaks', () => {
  const breakOf = (page: Page) =>
    page.evaluate(() => getComputedStyle(document.querySelector('nav.sidebar')!).wordBreak);

  it.each([
    ['ko-KR', 'keep-all'],
    ['ja-JP', 'normal'],
    ['en-US', 'normal']
  ])('break a %s window’s lines as %s', async (tag, rule) => {
    const { page } = await openIn(tag);
    await expect.poll(() => breakOf(page)).toBe(rule);
  });
});

describe('a tag that only begins with a code', () => {
  // Konkani is no Korean: a code counts only as itself or followed by a subtag.
  it('shows English for "kok"', async () => {
    const { page, errors } = await openIn('kok');
    expect(await page.evaluate(() => [...navigator.languages])).toEqual(['kok']);
    await expect.poll(() => sidebarLabels(page)).toEqual(NAV_KEYS.map((key) => en[key]));
    expect(await documentLang(page)).toBe('en');
    expect(errors).toEqual([]);
  });
});

describe('the first frame', () => {
  // The sidebar's labels as first inserted, read before the engine could draw them.
  const FIRST_LABELS = `new MutationObserver((_, observer) => {
    const labels = document.querySelectorAll('nav.sidebar .item .label');
    if (labels.length === 0) return;
    window.__firstLabels = [...labels].map((label) => label.textContent);
    observer.disconnect();
  }).observe(document, { subtree: true, childList: true, characterData: true });`;
  const tableRequests = (page: Page) =>
    page.evaluate(() =>
      performance
        .getEntriesByType('resource')
        .map((entry) => new URL(entry.name).pathname)
        .filter((path) => path.includes('/translations/'))
    );

  it.each([
    ['a stored language', { 'duzoza-agents:locale': 'de' }, 'en-US', 'de'],
    ['a detected language', {}, 'ko-KR', 'ko'],
    ['English', {}, 'en-US', 'en']
  ] as const)('speaks %s from the start and fetches no other table', async (_, storage, locale, code) => {
    const { page, errors } = await harness.open(
      { replies: CATALOG },
      { storage: { ...storage }, locale, initScript: FIRST_LABELS }
    );
    await expect.poll(() => page.evaluate(() => (window as any).__firstLabels ?? null)).not.toBeNull();
    expect(await page.evaluate(() => (window as any).__firstLabels)).toEqual(NAV_KEYS.map((key) => text(code, key)));
    expect(await documentLang(page)).toBe(code);
    const requested = await tableRequests(page);
    expect(requested).toHaveLength(code === 'en' ? 0 : 1);
    for (const path of requested) expect(path).toMatch(new RegExp(`/translations/${code}\\.[0-9a-f]+\\.json$`));
    expect(errors).toEqual([]);
  });
});

describe('the language picker', () => {
  it('redraws the sidebar, the open section and the pane in Japanese without a reload', async () => {
    const { page, errors } = await openIn('en-US');
    await expect.poll(() => sidebarLabels(page)).toEqual(NAV_KEYS.map((key) => en[key]));
    const loads: string[] = [];
    page.on('framenavigated', (frame) => {
      if (frame === page.mainFrame()) loads.push(frame.url());
    });
    await page.evaluate(() => ((window as any).__sameDocument = true));

    await page.keyboard.press('Control+Comma');
    const settings = page.getByRole('dialog', { name: en['settings.title'] });
    await settings.waitFor();
    await settings
      .getByLabel(en['settings.appearance.language'], { exact: true })
      .selectOption({ label: localeNames.ja });

    await expect.poll(() => sidebarLabels(page)).toEqual(NAV_KEYS.map((key) => text('ja', key)));
    expect(await page.locator('.titlebar .title').textContent()).toBe(text('ja', 'nav.agents'));
    // The Agents section beneath the pane, drawn before the switch, speaks Japanese too.
    const search = page.getByLabel(text('ja', 'agents.searchLabel'), { exact: true });
    expect(await search.getAttribute('placeholder')).toBe(text('ja', 'agents.searchPlaceholder'));
    expect(await page.getByRole('dialog', { name: text('ja', 'settings.title') }).count()).toBe(1);
    expect(await documentLang(page)).toBe('ja');
    expect(await page.evaluate(() => localStorage.getItem('duzoza-agents:locale'))).toBe('ja');
    expect(await page.evaluate(() => (window as any).__sameDocument)).toBe(true);
    expect(loads).toEqual([]);
    expect(errors).toEqual([]);
  });
});
