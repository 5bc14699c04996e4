import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { overlays } from './catalogs';
import { en } from './en';
import { I18n } from './i18n.svelte';
import { detectLocale, fill, localeCodes, localeNames } from './locales';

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

  it('chooses the plural form by the number and lets a given count win', () => {
    const i18n = new I18n();
    expect(i18n.count(1, 'common.agent.one', 'common.agent.many')).toBe('1 agent');
    expect(i18n.count(0, 'common.agent.one', 'common.agent.many')).toBe('0 agents');
    expect(i18n.count(2, 'common.agent.one', 'common.agent.many', { count: 'many' })).toBe('many agents');
    i18n.setLocale('ru');
    expect(i18n.count(5, 'common.agent.one', 'common.agent.many')).toBe('5 агентов');
    expect(i18n.t('projects.journalForgotten', { project: 'x' })).toBe('Removed project x');
    expect(i18n.optional('category.no-such', 'Fallback')).toBe('Fallback');
    expect(localStorage.getItem('duzoza-agents:locale')).toBe('ru');
  });
});

describe('catalogs', () => {
  const placeholders = (text: string) => [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort();

  it('holds the 631 English keys the interface uses', () => {
    expect(Object.keys(en)).toHaveLength(631);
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
