import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { overlays } from './catalogs';
import { en } from './en';
import { I18n } from './i18n.svelte';
import { detectLocale, fill, localeCodes, localeNames, type LocaleCode } from './locales';
import type { Table } from './tables';

describe('language detection', () => {
  it.each([
    [null, ['zh-Hant-HK'], 'zh-TW'],
    [null, ['zh_HK'], 'zh-TW'],
    [null, ['zh-TW'], 'zh-TW'],
    [null, ['zh'], 'zh-CN'],
    [null, ['zh-SG'], 'zh-CN'],
    [null, ['zh-Hans'], 'zh-CN'],
    [null, ['pt-PT'], 'pt-BR'],
    [null, ['de-AT'], 'de'],
    [null, ['kok'], 'ko'],
    [null, ['it-IT'], 'en'],
    [null, ['en-US', 'fr-FR'], 'fr'],
    [null, ['en-US'], 'en'],
    [null, ['en', 'fr'], 'en'],
    [null, [], 'en'],
    ['pt-BR', ['ja'], 'pt-BR'],
    ['PT-BR', ['ja'], 'ja'],
    ['pt', ['ja'], 'ja']
  ] as const)('stored %j, preferred %j → %s', (stored, preferred, code) => {
    expect(detectLocale(stored, preferred)).toBe(code);
  });

  it('falls back to the single preferred language when the list is empty', () => {
    expect(detectLocale(null, [], 'es-MX')).toBe('es');
  });
});

describe('texts', () => {
  it('fills placeholders and leaves missing ones alone', () => {
    expect(fill('Theme: {theme}')).toBe('Theme: {theme}');
    expect(fill('Theme: {theme}', {})).toBe('Theme: {theme}');
    expect(fill('{a}/{b}/{c}/{d}', { a: 0, b: false, c: '', d: null })).toBe('0/false//{d}');
  });

  it('chooses the plural form by the number and lets a given count win', async () => {
    const i18n = new I18n();
    expect(i18n.count(1, 'common.agent.one', 'common.agent.many')).toBe('1 agent');
    expect(i18n.count(0, 'common.agent.one', 'common.agent.many')).toBe('0 agents');
    expect(i18n.count(2, 'common.agent.one', 'common.agent.many', { count: 'many' })).toBe('many agents');
    await i18n.setLocale('ru');
    expect(i18n.count(5, 'common.agent.one', 'common.agent.many')).toBe('5 агентов');
    expect(i18n.t('projects.journalForgotten', { project: 'x' })).toBe('Removed project x');
    expect(i18n.optional('category.no-such', 'Fallback')).toBe('Fallback');
    expect(localStorage.getItem('duzoza-agents:locale')).toBe('ru');
  });
});

describe('switching language', () => {
  // A loader whose tables arrive when the test says so.
  function pendingTables() {
    const waiting = new Map<string, { resolve: (table: Table) => void; reject: (error: Error) => void }>();
    const asked: string[] = [];
    const loader = (code: Exclude<LocaleCode, 'en'>) =>
      new Promise<Table>((resolve, reject) => {
        asked.push(code);
        waiting.set(code, { resolve, reject });
      });
    const arrive = async (code: string, table: Table = { 'nav.agents': `agents in ${code}` }) => {
      waiting.get(code)!.resolve(table);
      await new Promise((settle) => setTimeout(settle, 0));
    };
    return { loader, asked, waiting, arrive };
  }
  const stored = () => localStorage.getItem('duzoza-agents:locale');
  beforeEach(() => localStorage.clear());
  afterEach(() => vi.unstubAllGlobals());

  it('keeps the texts in force until the table is in, then fetches it no more', async () => {
    const tables = pendingTables();
    const i18n = new I18n(tables.loader);
    const switched = i18n.setLocale('de');
    expect(i18n.locale).toBe('en');
    expect(i18n.t('nav.agents')).toBe('Agents');
    expect(stored()).toBeNull();
    await tables.arrive('de');
    await switched;
    expect([i18n.locale, i18n.t('nav.agents'), i18n.t('nav.tools'), stored()]).toEqual([
      'de',
      'agents in de',
      en['nav.tools'],
      'de'
    ]);
    // Back to English and to German again: both drawn at once, nothing fetched again.
    void i18n.setLocale('en');
    expect(i18n.locale).toBe('en');
    void i18n.setLocale('de');
    expect(i18n.locale).toBe('de');
    expect(tables.asked).toEqual(['de']);
  });

  it.each([
    ['a later pick whose table came first', ['de', 'fr'], ['fr', 'de'], 'fr'],
    ['a later pick of a held language', ['de', 'en'], ['de'], 'en'],
    ['a pick made while the start-up table loads', ['init:ja', 'ko'], ['ko', 'ja'], 'ko']
  ] as const)('lets a table that comes late never override %s', async (_, picks, arrivals, shown) => {
    const tables = pendingTables();
    const i18n = new I18n(tables.loader);
    vi.stubGlobal('navigator', { languages: ['ja-JP'], language: 'ja-JP' });
    const settled = picks.map((pick) => (pick.startsWith('init:') ? i18n.init() : i18n.setLocale(pick as LocaleCode)));
    for (const code of arrivals) await tables.arrive(code);
    await Promise.all(settled);
    expect(i18n.locale).toBe(shown);
    expect(stored()).toBe(shown);
  });

  it('stays in the language in force, and stores nothing, when a table cannot be loaded', async () => {
    const tables = pendingTables();
    const i18n = new I18n(tables.loader);
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    const switched = i18n.setLocale('ru');
    tables.waiting.get('ru')!.reject(new Error('missing'));
    await switched;
    expect([i18n.locale, stored()]).toEqual(['en', null]);
    expect(logged).toHaveBeenCalledOnce();
    logged.mockRestore();
    // A second try asks again.
    void i18n.setLocale('ru');
    await tables.arrive('ru');
    expect(i18n.locale).toBe('ru');
  });
});

describe('catalogs', () => {
  const placeholders = (text: string) => [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort();

  it('holds the 650 English keys the interface uses', () => {
    expect(Object.keys(en)).toHaveLength(650);
    expect(localeCodes).toHaveLength(10);
    expect(localeNames['pt-BR']).toBe('Português (Brasil)');
  });

  it('adds no key that English lacks and keeps every placeholder', () => {
    for (const code of localeCodes) {
      for (const [key, text] of Object.entries(overlays[code])) {
        expect(en, `${code} ${key}`).toHaveProperty([key]);
        expect(placeholders(text), `${code} ${key}`).toEqual(placeholders(en[key]));
      }
    }
  });

  it('keeps plural forms in pairs with the same placeholders', () => {
    const forms = Object.keys(en).filter((key) => /\.(one|many)$/.test(key));
    expect(forms.length).toBeGreaterThan(0);
    for (const key of forms) {
      const other = key.endsWith('.one') ? key.replace(/\.one$/, '.many') : key.replace(/\.many$/, '.one');
      expect(en, key).toHaveProperty([other]);
      expect(placeholders(en[key]), key).toEqual(placeholders(en[other]));
    }
  });

  it('names no other desktop platform', () => {
    for (const [key, text] of Object.entries(en)) {
      expect(text, key).not.toMatch(/macOS|\bMac\b|open\(1\)|Keychain/);
    }
  });

  it('names the manifest host through a placeholder, filled from the build', () => {
    expect(placeholders(en['updates.onlineHint'])).toEqual(['host']);
    expect(en['updates.onlineHint']).toContain('({host}/updater.json)');
  });

  it('has a text for every key the source asks for', () => {
    const source = readFileSync(resolve(__dirname, '../stores/install.svelte.ts'), 'utf8');
    for (const [, key] of source.matchAll(/i18n\.t\('([\w.-]+)'/g)) expect(en).toHaveProperty([key]);
  });
});
