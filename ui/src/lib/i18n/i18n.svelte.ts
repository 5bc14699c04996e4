// The translation store: the current language is observable, so every text read
// through t/optional/count redraws when it changes.
import { en, overlays } from './catalogs';
import {
  DEFAULT_LOCALE,
  LOCALE_STORAGE_KEY,
  detectLocale,
  fill,
  localeCodes,
  localeNames,
  type LocaleCode
} from './locales';

// Built once: English first, each language's own texts over it.
const tables = Object.fromEntries(localeCodes.map((code) => [code, { ...en, ...overlays[code] }])) as Record<
  LocaleCode,
  Record<string, string>
>;

function readStoredLocale(): string | null {
  try {
    return globalThis.localStorage?.getItem(LOCALE_STORAGE_KEY) ?? null;
  } catch {
    return null;
  }
}

function setDocumentLang(code: string) {
  if (typeof document !== 'undefined') document.documentElement.lang = code;
}

export class I18n {
  locale = $state<LocaleCode>(DEFAULT_LOCALE);
  readonly localeCodes = localeCodes;
  readonly localeNames = localeNames;

  init(): void {
    const nav = typeof navigator !== 'undefined' ? navigator : undefined;
    this.locale = detectLocale(readStoredLocale(), nav?.languages ?? [], nav?.language ?? null);
    setDocumentLang(this.locale);
  }

  setLocale(code: LocaleCode): void {
    this.locale = code;
    setDocumentLang(code);
    try {
      globalThis.localStorage?.setItem(LOCALE_STORAGE_KEY, code);
    } catch {
      // The choice holds until the page is loaded again.
    }
  }

  t(key: string, values?: Record<string, unknown>): string {
    return fill(tables[this.locale][key] ?? key, values);
  }

  /** For keys built from data (category slugs, preset ids) that a catalog may not hold. */
  optional(key: string, fallback: string, values?: Record<string, unknown>): string {
    return fill(tables[this.locale][key] ?? fallback, values);
  }

  count(n: number, oneKey: string, manyKey: string, values?: Record<string, unknown>): string {
    return this.t(n === 1 ? oneKey : manyKey, { count: n, ...values });
  }
}

export const i18n = new I18n();
export const t = (key: string, values?: Record<string, unknown>) => i18n.t(key, values);
