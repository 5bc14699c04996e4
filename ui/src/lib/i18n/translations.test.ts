// Every translated catalog against the English one. A language joins `complete`
// once its catalog is whole; until then only the checks that hold for a partial
// catalog run for it.
import { describe, expect, it } from 'vitest';
import { en, translations, untranslatedKeys } from './catalogs';
import { localeCodes, localeNames, type LocaleCode } from './locales';

type Translated = Exclude<LocaleCode, 'en'>;
const complete: readonly Translated[] = ['zh-CN', 'zh-TW', 'ja', 'ko', 'es', 'fr', 'de', 'pt-BR', 'ru'];

const placeholders = (text: string) => [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort();
const languages = localeCodes.filter((code): code is Translated => code !== 'en');

describe.each(languages)('the %s catalog', (code) => {
  const { catalog, sameAsEnglish } = translations[code];

  it('holds only English keys, never an untranslated one, each with the English placeholders', () => {
    for (const [key, text] of Object.entries(catalog)) {
      expect(en, key).toHaveProperty([key]);
      expect(untranslatedKeys, key).not.toContain(key);
      expect(text.trim(), key).not.toBe('');
      expect(placeholders(text), key).toEqual(placeholders(en[key]));
    }
  });

  it('differs from English except for the keys it names', () => {
    for (const key of sameAsEnglish) expect(catalog[key], key).toBe(en[key]);
    for (const [key, text] of Object.entries(catalog)) {
      if (!sameAsEnglish.includes(key)) expect(text, key).not.toBe(en[key]);
    }
  });

  it.runIf(complete.includes(code))('translates every key but the ones that stay English', () => {
    const expected = Object.keys(en).filter((key) => !untranslatedKeys.includes(key));
    expect(Object.keys(catalog).sort()).toEqual(expected.sort());
    expect(expected).toHaveLength(624);
  });
});

describe('the language picker', () => {
  it('names each language in itself', () => {
    expect(localeNames).toEqual({
      en: 'English',
      'zh-CN': '简体中文',
      'zh-TW': '繁體中文',
      ja: '日本語',
      ko: '한국어',
      es: 'Español',
      fr: 'Français',
      de: 'Deutsch',
      'pt-BR': 'Português (Brasil)',
      ru: 'Русский'
    });
    expect(untranslatedKeys).toHaveLength(26);
    for (const key of untranslatedKeys) expect(en, key).toHaveProperty([key]);
  });
});
