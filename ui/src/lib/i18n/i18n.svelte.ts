// The translation store: the current language is observable, so every text read
// through t/optional/count redraws when it changes.
import { en, overlays } from './catalogs';
import { DEFAULT_LOCALE, detectLocale, fill, localeCodes, localeNames, type LocaleCode } from './locales';
import { readKey, writeKey } from '$lib/stores/storage';
import { STORAGE_KEYS } from '$lib/stores/storage-keys';

// Built once: English first, each language's own texts over it.
const tables = Object.fromEntries(localeCodes.map((code) => [code, { ...en, ...overlays[code] }])) as Record<
  LocaleCode,
  Record<string, string>
>;

function setDocumentLang(code: string) {
  if (typeof document !== 'undefined') document.documentElement.lang = code;
}

export class I18n {
  locale = $state<LocaleCode>(DEFAULT_LOCALE);
  readonly localeCodes = localeCodes;
  readonly localeNames = localeNames;

  init(): void {
    const nav = typeof navigator !== 'undefined' ? navigator : undefined;
    this.locale = detectLocale(readKey(STORAGE_KEYS.locale), nav?.languages ?? [], nav?.language ?? null);
    setDocumentLang(this.locale);
  }

  setLocale(code: LocaleCode): void {
    this.locale = code;
    setDocumentLang(code);
    // A failed write leaves the choice in force until the page is loaded again.
    writeKey(STORAGE_KEYS.locale, code);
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
