// Every translated catalog against the English one. A language joins `complete`
// once its catalog is whole; until then only the checks that hold for a partial
// catalog run for it.
import { describe, expect, it } from 'vitest';
import { en, holdsItsPlaceholders, isAddedPluralForm, translations } from './catalogs';
import { localeCodes, localeNames, type LocaleCode } from './locales';

type Translated = Exclude<LocaleCode, 'en'>;
const complete: readonly Translated[] = ['zh-CN', 'zh-TW', 'ja', 'ko', 'es', 'fr', 'de', 'pt-BR', 'ru'];

const languages = localeCodes.filter((code): code is Translated => code !== 'en');

describe.each(languages)('the %s catalog', (code) => {
  const { catalog, sameAsEnglish } = translations[code];

  it('holds only English keys and its own plural forms, each with the English placeholders', () => {
    for (const [key, text] of Object.entries(catalog)) {
      if (!isAddedPluralForm(code, key)) expect(en, key).toHaveProperty([key]);
      expect(text.trim(), key).not.toBe('');
      expect(holdsItsPlaceholders(code, key, text), `${key}: ${text}`).toBe(true);
    }
  });

  it('differs from English except for the keys it names', () => {
    for (const key of sameAsEnglish) expect(catalog[key], key).toBe(en[key]);
    for (const [key, text] of Object.entries(catalog)) {
      if (!sameAsEnglish.includes(key) && en[key] !== undefined) expect(text, key).not.toBe(en[key]);
    }
  });

  it.runIf(complete.includes(code))('translates every English key', () => {
    const own = Object.keys(catalog).filter((key) => !isAddedPluralForm(code, key));
    expect(own.sort()).toEqual(Object.keys(en).sort());
  });
});

describe('plural forms', () => {
  const pairs = Object.keys(en)
    .filter((key) => key.endsWith('.many'))
    .map((key) => key.slice(0, -'.many'.length));

  it('give Russian a form for 2–4 in every counted text', () => {
    expect(pairs.length).toBeGreaterThan(0);
    for (const stem of pairs) expect(translations.ru.catalog, stem).toHaveProperty([`${stem}.few`]);
  });

  it.each([
    ['de', 'common.agent.few'],
    ['ja', 'common.agent.other'],
    ['ru', 'common.agent.zero'],
    ['ru', 'nav.agents.few']
  ] as const)('are refused where the language has no such form: %s %s', (code, key) => {
    expect(isAddedPluralForm(code, key)).toBe(false);
  });
});

describe('words shown side by side', () => {
  const text = (code: Translated, key: string) => translations[code].catalog[key] ?? en[key];

  // [what must stay apart, a key, a key whose text it must not hold]
  it.each([
    ['the palette group of commands and the Teams section', 'palette.commands', 'nav.teams'],
    ['the Teams section and the palette group of commands', 'nav.teams', 'palette.commands'],
    ['unregistering a project and deleting', 'projects.removeTitle', 'common.delete'],
    ['a base folder and the catalog', 'tools.locationHint', 'catalog.title'],
    ['the home folder and the catalog', 'tools.locationDefaultTitle', 'catalog.title'],
    // Two buttons side by side in a tool's head.
    ['opening a tool’s folder and setting where it is', 'common.reveal', 'tools.location'],
    ['setting where a tool’s folder is and opening it', 'tools.location', 'common.reveal']
  ])('keep apart %s', (_, key, other) => {
    expect(en[key]).not.toContain(en[other]);
    for (const code of languages) expect(text(code, key), code).not.toContain(text(code, other));
  });

  // [a text that tells the user to press a button, the button's own text]
  it.each([
    ['catalog.snapshotHint', 'catalog.refreshSnapshot'],
    ['projects.deleteExplain', 'projects.deleteKeep'],
    ['firstRun.tryBundled', 'firstRun.bundled'],
    ['tools.noAgentsDeployed', 'agents.installAgent'],
    ['runbooks.needSync', 'catalog.setupManaged']
  ])('name a button in its own words: %s names %s', (hint, button) => {
    expect(en[hint]).toContain(en[button]);
    for (const code of languages) expect(text(code, hint), code).toContain(text(code, button));
  });

  // [a language, a word it no longer uses, the one it uses for that idea]
  it.each<[Translated, RegExp, string]>([
    ['de', /Festplatte/, 'Datenträger'],
    ['de', /Home-Ordner/, 'persönlicher Ordner'],
    ['es', /Retirada|[Cc]ajón|una orden\b/, 'Quitar, panel, comando'],
    ['fr', /[Tt]iroir/, 'panneau'],
    ['ko', /서랍/, '패널'],
    ['pt-BR', /ganham? um backup|recebem? (?:um )?backup/, 'é feito backup'],
    ['pt-BR', /\b(?:em|de|para) \{tool\}/, 'a tool with its article: no, do, para o {tool}']
  ])('say one idea in one word: %s %s', (code, word) => {
    const faults = Object.entries(translations[code].catalog).filter(([, t]) => word.test(t));
    expect(faults).toEqual([]);
  });

  it('keep Taiwanese terms in zh-TW and the number after the noun in Korean', () => {
    for (const [key, value] of Object.entries(translations['zh-TW'].catalog))
      expect(value, key).not.toMatch(/智慧體|智能|你/);
    // The sign-in code is 代碼; 程式碼 is source code.
    expect(translations['zh-TW'].catalog['common.codeCopied']).toContain('代碼');
    expect(translations['zh-TW'].catalog['common.copyCodeFailed']).toContain('代碼');
    for (const [key, value] of Object.entries(translations.ko.catalog))
      expect(value, key).not.toMatch(/\{count\}\s*에이전트/);
  });
});

describe('the language picker', () => {
  const namedInItself: [LocaleCode, string][] = [
    ['en', 'English'],
    ['zh-CN', '简体中文'],
    ['zh-TW', '繁體中文'],
    ['ja', '日本語'],
    ['ko', '한국어'],
    ['es', 'Español'],
    ['fr', 'Français'],
    ['de', 'Deutsch'],
    ['pt-BR', 'Português (Brasil)'],
    ['ru', 'Русский']
  ];

  it('names every language and no other', () => {
    expect(Object.keys(localeNames).sort()).toEqual(namedInItself.map(([code]) => code).sort());
  });

  it.each(namedInItself)('names %s in itself: %s', (code, name) => {
    expect(localeNames[code]).toBe(name);
  });
});
