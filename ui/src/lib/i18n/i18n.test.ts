import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { holdsItsPlaceholders, isAddedPluralForm, overlays } from './catalogs';
import { interfaceSources } from './source-files';
import { en, type CountStem } from './en';
import { I18n } from './i18n.svelte';
import { detectLocale, fill, localeCodes, localeNames, mapLanguageTag, type LocaleCode } from './locales';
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
    // A code counts only as the whole tag or followed by a subtag.
    [null, ['kok'], 'en'],
    [null, ['kok-IN', 'frr', 'rue', 'zha', 'pth'], 'en'],
    [null, ['frr', 'de'], 'de'],
    [null, ['ko_KR'], 'ko'],
    [null, ['zh_Hant_TW'], 'zh-TW'],
    [null, ['ru'], 'ru'],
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

  // The shell's cases too: the menus speak the language the page picks from a tag.
  const shared = JSON.parse(
    readFileSync(join(import.meta.dirname, '../../../../tests/shell/fixtures/language-tags.json'), 'utf8')
  ) as { cases: [string, LocaleCode | null][] };
  it.each(shared.cases)('maps the tag %j as the shell does, to %j', (tag, code) => {
    expect(mapLanguageTag(tag)).toBe(code);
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
    expect(i18n.count(1, 'common.agent')).toBe('1 agent');
    expect(i18n.count(0, 'common.agent')).toBe('0 agents');
    expect(i18n.count(2, 'common.agent', { count: 'many' })).toBe('many agents');
    await i18n.setLocale('ru');
    expect(i18n.count(5, 'common.agent')).toBe('5 агентов');
    expect(i18n.t('projects.journalForgotten', { project: 'x' })).toBe('Проект x убран');
    expect(i18n.optional('category.no-such', 'Fallback')).toBe('Fallback');
    expect(localStorage.getItem('duzoza-agents:locale')).toBe('ru');
  });
});

describe('plural forms by the language', () => {
  const counts = [0, 1, 2, 5, 21, 22, 25, 111];
  // The form each count takes, in the order of `counts`: o(ne), f(ew), m(any).
  it.each([
    ['en', 'm o m m m m m m', ['0 agents', '1 agent', '2 agents', '21 agents', '111 agents']],
    ['de', 'm o m m m m m m', ['0 Agenten', '1 Agent', '2 Agenten', '21 Agenten', '111 Agenten']],
    ['es', 'm o m m m m m m', ['0 agentes', '1 agente', '2 agentes', '21 agentes', '111 agentes']],
    ['fr', 'o o m m m m m m', ['0 agent', '1 agent', '2 agents', '21 agents', '111 agents']],
    // Brazilian usage puts zero in the plural, where the Unicode rules give it "one".
    ['pt-BR', 'm o m m m m m m', ['0 agentes', '1 agente', '2 agentes', '21 agentes', '111 agentes']],
    ['ru', 'm o f m o f m m', ['0 агентов', '1 агент', '2 агента', '21 агент', '111 агентов']],
    [
      'ja',
      'm m m m m m m m',
      ['0 人のエージェント', '1 人のエージェント', '2 人のエージェント', '21 人のエージェント', '111 人のエージェント']
    ],
    ['ko', 'm m m m m m m m', null],
    ['zh-CN', 'm m m m m m m m', ['0 个智能体', '1 个智能体', '2 个智能体', '21 个智能体', '111 个智能体']],
    ['zh-TW', 'm m m m m m m m', null]
  ] as const)('%s', async (code, forms, agents) => {
    const i18n = new I18n();
    await i18n.setLocale(code);
    const form = { o: 'one', f: 'few', m: 'many' } as const;
    const shown = (n: number) => i18n.count(n, 'common.agent');
    const table = overlays[code];
    const text = (key: string) => table[key] ?? en[key];
    // Every counted text of the catalog, at every count, in the form the rules give.
    const stems = Object.keys(en)
      .filter((key) => key.endsWith('.many'))
      .map((key) => key.slice(0, -'.many'.length) as CountStem);
    for (const stem of stems) {
      const wanted = forms.split(' ').map((letter) => {
        const key = `${stem}.${form[letter as keyof typeof form]}`;
        return text(key) === undefined ? text(`${stem}.many`) : text(key);
      });
      const got = counts.map((n) => i18n.count(n, stem, { count: '#' }));
      expect(got, stem).toEqual(wanted.map((t) => t.replace(/\{count\}/g, '#')));
    }
    if (agents) expect([0, 1, 2, 21, 111].map(shown)).toEqual(agents);
  });

  it('follows English rules for a pair a language lacks', async () => {
    const i18n = new I18n(async () => ({ 'nav.agents': 'Agents' }));
    await i18n.setLocale('fr');
    // French would give the ".one" form to 0; the English text shown is English for 0.
    expect(i18n.count(0, 'common.agent')).toBe('0 agents');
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

  it('holds the 802 English keys the interface uses', () => {
    expect(Object.keys(en)).toHaveLength(802);
    expect(localeCodes).toHaveLength(10);
    expect(localeNames['pt-BR']).toBe('Português (Brasil)');
  });

  it('adds no key that English lacks and keeps every placeholder', () => {
    for (const code of localeCodes) {
      for (const [key, text] of Object.entries(overlays[code])) {
        if (!isAddedPluralForm(code, key)) expect(en, `${code} ${key}`).toHaveProperty([key]);
        expect(holdsItsPlaceholders(code, key, text), `${code} ${key}: ${text}`).toBe(true);
      }
    }
  });

  it('keeps plural forms in pairs with the same placeholders, the number left out only for exactly one', () => {
    const forms = Object.keys(en).filter((key) => /\.(one|many)$/.test(key));
    expect(forms.length).toBeGreaterThan(0);
    for (const key of forms) {
      const other = key.endsWith('.one') ? key.replace(/\.one$/, '.many') : key.replace(/\.many$/, '.one');
      expect(en, key).toHaveProperty([other]);
      expect(holdsItsPlaceholders('en', key, en[key]), key).toBe(true);
    }
    // "Snapshots your installed agent": English shows ".one" for 1 alone; French
    // shows it for 0 as well and Russian for 21, so there the number stays.
    expect(holdsItsPlaceholders('en', 'teams.saveModalBody.one', 'Snapshots your installed agent.')).toBe(true);
    expect(holdsItsPlaceholders('fr', 'teams.saveModalBody.one', 'Enregistre votre agent installé.')).toBe(false);
    expect(holdsItsPlaceholders('ru', 'teams.saveModalBody.one', 'Сохраняет установленного агента.')).toBe(false);
    expect(holdsItsPlaceholders('en', 'teams.saveModalBody.many', 'Snapshots your installed agents.')).toBe(false);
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

  it('has a text for every key the sources ask for, and counted texts by their pair', () => {
    const files = interfaceSources();
    const missing: string[] = [];
    for (const { name, text } of files) {
      for (const [, key] of text.matchAll(/i18n\.(?:t|optional)\(\s*'([\w.-]+)'/g)) {
        if (!(key in en)) missing.push(`${name}: ${key}`);
      }
      for (const [, stem] of text.matchAll(/i18n\.count\([^;]*?,\s*'([\w.-]+)'/g)) {
        if (!(`${stem}.one` in en) || !(`${stem}.many` in en)) missing.push(`${name}: ${stem}`);
      }
    }
    expect(missing).toEqual([]);
    expect(files.map((file) => file.name)).toContain('stores/install.svelte.ts');
  });

  it('takes only keys of the English table, so a mistyped key fails the type check', () => {
    const texts = new I18n(async () => ({}));
    // @ts-expect-error "nav.agent" is not a key; the type check refuses it.
    expect(texts.t('nav.agent')).toBe('nav.agent');
    expect(texts.t('nav.agents')).toBe('Agents');
    // @ts-expect-error "nav.agents" has no ".one"/".many" pair; only a pair's stem is counted.
    expect(texts.count(2, 'nav.agents')).toBe('nav.agents.many');
    expect(texts.count(2, 'common.agent')).toBe('2 agents');
  });
});
