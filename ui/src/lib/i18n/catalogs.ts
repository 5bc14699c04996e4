// The ten catalogs: English is the base table, and each other language, one
// module per language, overlays its own texts on it. The page holds English
// and fetches the one other table it shows (tables.ts); this module serves the
// page build, which writes each of those tables out, and the tests.
import { en } from './en';
import * as zhCN from './zh-CN';
import * as zhTW from './zh-TW';
import * as ja from './ja';
import * as ko from './ko';
import * as es from './es';
import * as fr from './fr';
import * as de from './de';
import * as ptBR from './pt-BR';
import * as ru from './ru';
import { pluralCategory, type LocaleCode } from './locales';

type Translation = { catalog: Record<string, string>; sameAsEnglish: readonly string[] };

export const translations: Record<Exclude<LocaleCode, 'en'>, Translation> = {
  'zh-CN': zhCN,
  'zh-TW': zhTW,
  ja: ja,
  ko: ko,
  es: es,
  fr: fr,
  de: de,
  'pt-BR': ptBR,
  ru: ru
};

export const overlays: Record<LocaleCode, Record<string, string>> = {
  en: {},
  ...(Object.fromEntries(Object.entries(translations).map(([code, module]) => [code, module.catalog])) as Record<
    Exclude<LocaleCode, 'en'>,
    Record<string, string>
  >)
};

/**
 * Whether `key` is a plural form a language adds beside an English pair: "<stem>.few"
 * next to "<stem>.one" and "<stem>.many" in a language whose rules have a "few"
 * category, or "<stem>.other" in one whose rules tell "many" from "other". These are the only keys a catalog may hold that
 * English lacks.
 */
export function isAddedPluralForm(code: LocaleCode, key: string): boolean {
  const form = /^(.+)\.(few|other)$/.exec(key);
  if (!form || en[`${form[1]}.one`] === undefined || en[`${form[1]}.many`] === undefined) return false;
  const categories = new Intl.PluralRules(code).resolvedOptions().pluralCategories;
  // ".other" stands apart from ".many" only where the rules have both.
  return form[2] === 'few' ? categories.includes('few') : categories.includes('many');
}

/** The English text whose placeholders a key's text must hold: a plural form takes its pair's. */
export function englishTextOf(key: string): string | undefined {
  return en[key] ?? en[key.replace(/\.(few|other)$/, '.many')];
}

const placeholdersIn = (text: string) => [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort();

/**
 * Whether a counted text's ".one" form may leave its number out ("Snapshots your
 * installed agent", not "your 1 installed agent"): only in a language that shows
 * that form for 1 and for no other count. French shows it for 0 too, Russian for
 * 21, so there it keeps the number.
 */
export function mayOmitCount(code: LocaleCode, key: string): boolean {
  if (!key.endsWith('.one') || pluralCategory(code, 1) !== 'one') return false;
  for (let n = 0; n <= 200; n++) if (n !== 1 && pluralCategory(code, n) === 'one') return false;
  return true;
}

/**
 * Whether a text holds the placeholders its key must: those of the English text,
 * every form of a pair those of the pair's general form (".many"), a ".one" form
 * without {count} where `mayOmitCount` allows it.
 */
export function holdsItsPlaceholders(code: LocaleCode, key: string, text: string): boolean {
  const pairForm = /\.(one|few|other)$/.test(key) && en[key.replace(/\.(one|few|other)$/, '.many')] !== undefined;
  const english = pairForm ? en[key.replace(/\.(one|few|other)$/, '.many')] : englishTextOf(key);
  if (english === undefined) return false;
  const wanted = placeholdersIn(english);
  const held = placeholdersIn(text);
  const same = (a: string[], b: string[]) => a.length === b.length && a.every((name, i) => name === b[i]);
  return (
    same(held, wanted) ||
    (mayOmitCount(code, key) &&
      same(
        held,
        wanted.filter((name) => name !== 'count')
      ))
  );
}

export { en };
