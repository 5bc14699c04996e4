// The translation store: the current language is observable, so every text read
// through t/optional/count redraws when it changes.
import { en, overlays } from './catalogs';
import { DEFAULT_LOCALE, detectLocale, fill, localeCodes, localeNames, type LocaleCode } from './locales';
import { readKey, writeKey } from '$lib/stores/storage';
import { STORAGE_KEYS } from '$lib/stores/storage-keys';

// A language's own text, else the English one. Looked up in the two tables
// rather than merged into one per language: merging copies every key ten
// times over while the page starts, to serve one language.
function lookup(code: LocaleCode, key: string): string | undefined {
  return overlays[code][key] ?? en[key];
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
    return fill(lookup(this.locale, key) ?? key, values);
  }

  /** For keys built from data (category slugs, preset ids) that a catalog may not hold. */
  optional(key: string, fallback: string, values?: Record<string, unknown>): string {
    return fill(lookup(this.locale, key) ?? fallback, values);
  }

  count(n: number, oneKey: string, manyKey: string, values?: Record<string, unknown>): string {
    return this.t(n === 1 ? oneKey : manyKey, { count: n, ...values });
  }
}

export const i18n = new I18n();
