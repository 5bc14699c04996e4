// Every text that shows a number, rendered in every language at the counts that
// tell the plural rules apart, and every text held to its language's typography.
import { describe, expect, it } from 'vitest';
import { en, overlays } from './catalogs';
import type { CountStem } from './en';
import { I18n } from './i18n.svelte';
import { fill, localeCodes, pluralCategory, type LocaleCode } from './locales';

const COUNTS = [0, 1, 2, 5, 21];
// The placeholders that stand for a number the user reads.
const NUMBERS = ['count', 'total', 'ok', 'fail', 'found', 'installed', 'min', 'max', 'default', 'minutes', 'seconds'];
const holdsNumber = new RegExp(`\\{(${NUMBERS.join('|')})\\}`);

const text = (code: LocaleCode, key: string): string | undefined => overlays[code][key] ?? en[key];
const stems = Object.keys(en)
  .filter((key) => key.endsWith('.many'))
  .map((key) => key.slice(0, -'.many'.length) as CountStem);
/** The number that picks a pair's form: {count}, else {total} ("{ok} of {total} installs"). */
const driverOf = (stem: string) => (/\{count\}/.test(en[`${stem}.many`]) ? 'count' : 'total');
const words = (t: string) => t.split(/[^\p{L}\p{N}{}_]+/u).filter(Boolean);
const escape = (word: string) => word.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/**
 * The word forms a language's own pairs use only for one and only for the other
 * counts: the words in which a pair's ".one" and ".many" forms differ. A word that
 * follows a number in some form of the other kind is neither (the German weak noun
 * "Agenten" is also the singular after "von 1", the Russian "агента" after "из 21").
 */
function wordForms(code: LocaleCode) {
  const singular = new Set<string>();
  const plural = new Set<string>();
  const afterNumber = { one: new Set<string>(), other: new Set<string>() };
  for (const stem of stems) {
    const forms = { one: text(code, `${stem}.one`)!, many: text(code, `${stem}.many`)! };
    const few = overlays[code][`${stem}.few`];
    for (const [kind, t] of [
      ['one', forms.one],
      ['other', forms.many],
      ['other', few]
    ] as const) {
      if (t === undefined) continue;
      for (const [, word] of t.matchAll(/\{[a-z]+\} (\p{L}+)/gu)) afterNumber[kind].add(word);
    }
    const one = words(forms.one);
    const many = words(forms.many);
    if (one.length !== many.length) continue;
    one.forEach((word, i) => {
      if (word !== many[i]) {
        singular.add(word);
        plural.add(many[i]);
      }
    });
  }
  for (const word of [...singular]) if (plural.has(word) || afterNumber.other.has(word)) singular.delete(word);
  for (const word of [...plural]) if (afterNumber.one.has(word)) plural.delete(word);
  return { singular, plural };
}

/** Each text that shows a number, as the language renders it for `n`. */
async function rendered(code: LocaleCode, n: number): Promise<[string, string][]> {
  const i18n = new I18n();
  await i18n.setLocale(code);
  const values = Object.fromEntries(NUMBERS.map((name) => [name, n]));
  const out: [string, string][] = stems.map((stem) => [stem, i18n.count(n, stem, { ...values, [driverOf(stem)]: n })]);
  for (const key of Object.keys(en)) {
    if (/\.(one|many)$/.test(key)) continue;
    const t = text(code, key)!;
    if (holdsNumber.test(t)) out.push([key, fill(t, values)]);
  }
  return out;
}

describe.each(localeCodes)('the counted texts in %s', (code) => {
  const { singular, plural } = wordForms(code);

  it.each(COUNTS)('read right at %i', async (n) => {
    const wrong = pluralCategory(code, n) === 'one' ? plural : singular;
    const faults: string[] = [];
    for (const [key, shown] of await rendered(code, n)) {
      for (const word of wrong) {
        if (new RegExp(`(?<![\\p{N}.,])${n}\\s${escape(word)}(?![\\p{L}])`, 'u').test(shown))
          faults.push(`${key}: ${shown}`);
      }
    }
    expect(faults).toEqual([]);
  });
});

describe('the rule the counted-texts test applies', () => {
  it('knows the forms of the common nouns', () => {
    expect(wordForms('en').plural).toContain('installs');
    expect(wordForms('fr').plural).toContain('agents');
    expect(wordForms('ru').plural).toContain('агентов');
    expect(wordForms('pt-BR').singular).toContain('agente');
    expect(wordForms('de').plural).not.toContain('Agenten');
  });

  it('puts Brazilian zero and French one in the forms their readers expect', async () => {
    const i18n = new I18n();
    await i18n.setLocale('pt-BR');
    expect(i18n.count(0, 'common.agent')).toBe('0 agentes');
    await i18n.setLocale('fr');
    expect(i18n.count(0, 'common.agent')).toBe('0 agent');
  });
});

describe('the Russian counted texts', () => {
  // "Сохранено копий: 5" beside "2 копии сохранены" changes the sentence between
  // two counts: a pair either names its number after a colon in every form or in none.
  it('keep one shape in every form of a pair', () => {
    const colon = (t: string) => /:\s*\{count\}/.test(t);
    const faults = stems.filter((stem) => {
      const forms = ['one', 'few', 'many'].map((form) => overlays.ru[`${stem}.${form}`] ?? en[`${stem}.many`]);
      return new Set(forms.map(colon)).size > 1;
    });
    expect(faults).toEqual([]);
  });
});

describe('typography', () => {
  const own = (code: LocaleCode) => Object.entries(overlays[code]);

  it('puts a no-break space before the French colon and inside « », a narrow one before ; ? !', () => {
    const faults = own('fr').filter(
      ([, t]) =>
        /(?<!\u00a0):(?=\s|$)/.test(t) || /(?<!\u202f)[;?!](?=[\s»”)]|$)/.test(t) || /«(?!\u00a0)|(?<!\u00a0)»/.test(t)
    );
    expect(faults).toEqual([]);
  });

  it('writes a French range of numbers with an en dash', () => {
    expect(own('fr').filter(([, t]) => /\}-\{/.test(t))).toEqual([]);
  });

  it.each(['ja', 'zh-CN', 'zh-TW'] as const)('writes %s colons and full stops full-width', (code) => {
    const cjk = '[\\p{Script=Han}\\p{Script=Hiragana}\\p{Script=Katakana}]';
    const faults = own(code).filter(([, t]) => /: /.test(t) || new RegExp(`${cjk}[.:]`, 'u').test(t));
    expect(faults).toEqual([]);
  });

  it.each([
    ['ja', '「'],
    ['zh-CN', '“'],
    ['zh-TW', '「']
  ] as const)('quotes a %s menu path, as in 「設定 → カタログ」', (code, quote) => {
    const settings = text(code, 'settings.title')!;
    const path = new RegExp(`(.)?${settings} [→›] `, 'gu');
    const faults = own(code).filter(([, t]) => [...t.matchAll(path)].some((match) => match[1] !== quote));
    expect(faults).toEqual([]);
  });

  it('counts files in Japanese with one counter, 件', () => {
    expect(own('ja').filter(([, t]) => /\}\s*個/.test(t))).toEqual([]);
  });

  it.each(['zh-CN', 'zh-TW'] as const)('gives %s counted texts no plural pronoun: the same text serves 1', (code) => {
    const faults = own(code).filter(([key, t]) => /\.(one|many)$/.test(key) && /它们|它們|他们|他們/.test(t));
    expect(faults).toEqual([]);
  });

  it('sets Korean parentheses close to the word before, and says "not tracked" before a noun as a verb does', () => {
    expect(own('ko').filter(([, t]) => /\p{L} \(/u.test(t) || /\} \(/.test(t))).toEqual([]);
    // "추적 안 됨" is a label; before a noun it reads "추적되지 않는".
    expect(own('ko').filter(([, t]) => /안 (?:됨|된) \p{Script=Hangul}/u.test(t))).toEqual([]);
  });

  it('quotes Korean names with curly quotation marks, never straight ones', () => {
    expect(own('ko').filter(([, t]) => t.includes('"'))).toEqual([]);
  });

  it('glues no translated word into a frame', () => {
    for (const code of localeCodes) {
      for (const [key, t] of [...Object.entries(en), ...own(code)]) {
        expect(t, `${code} ${key}`).not.toMatch(/\{verb\}/);
        expect(key).not.toMatch(/Verb$/);
      }
    }
  });
});
