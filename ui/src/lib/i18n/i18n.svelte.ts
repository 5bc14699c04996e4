// The translation store: the current language is observable, so every text read
// through t/optional/count redraws when it changes.
import { en, type CountStem, type TextKey } from './en';
import { DEFAULT_LOCALE, detectLocale, fill, localeCodes, localeNames, pluralKey, type LocaleCode } from './locales';
import { loadTable, type Table, type TableLoader } from './tables';
import { ReplyOrder } from '$lib/base/reply-order';
import { readKey, writeKey } from '$lib/base/storage';
import { STORAGE_KEYS } from '$lib/base/storage-keys';

function setDocumentLang(code: string) {
  if (typeof document !== 'undefined') document.documentElement.lang = code;
}

export class I18n {
  locale = $state<LocaleCode>(DEFAULT_LOCALE);
  readonly localeCodes = localeCodes;
  readonly localeNames = localeNames;

  // Each language's own texts, fetched once; a key it lacks shows its English
  // text. Not observable: a table is in place before `locale` names it.
  #tables: Partial<Record<LocaleCode, Table>> = { en: {} };
  #loader: TableLoader;
  // Numbers language requests, so that a table arriving late never overrides a
  // choice made after it was asked for.
  #requests = new ReplyOrder();

  constructor(loader: TableLoader = loadTable) {
    this.#loader = loader;
  }

  /**
   * Picks the start-up language and fetches its table. The page mounts once this
   * settles, so a user of another language never sees English texts first.
   */
  init(): Promise<void> {
    const nav = typeof navigator !== 'undefined' ? navigator : undefined;
    const code = detectLocale(readKey(STORAGE_KEYS.locale), nav?.languages ?? [], nav?.language ?? null);
    return this.#show(code, 'detected');
  }

  /** Shows a language the user picked, as soon as its table is in; the texts stay as they are until then. */
  setLocale(code: LocaleCode): Promise<void> {
    return this.#show(code, 'picked');
  }

  t(key: TextKey, values?: Record<string, unknown>): string {
    return this.#text(key, values);
  }

  /** For keys built from data (category slugs, preset ids) that a catalog may not hold. */
  optional(key: string, fallback: string, values?: Record<string, unknown>): string {
    return fill(this.#lookup(key) ?? fallback, values);
  }

  /**
   * A counted text in the form the language's own plural rules give for `n`.
   * `stem` names a pair "<stem>.one" and "<stem>.many" of the English table; a
   * language may add ".few" and ".other" forms beside them (see pluralKey).
   */
  count(n: number, stem: CountStem, values?: Record<string, unknown>): string {
    // The rules are those of the language whose text is shown: a pair a table
    // lacks shows in English, with English forms.
    const code = this.#tables[this.locale]?.[`${stem}.many`] !== undefined ? this.locale : DEFAULT_LOCALE;
    const key = pluralKey(code, n, stem, (candidate) => this.#lookup(candidate) !== undefined);
    return this.#text(key, { count: n, ...values });
  }

  // A language's own text, else the English one. Looked up in the two tables
  // rather than merged into one: merging copies every English key while the
  // page starts, to serve one language.
  #lookup(key: string): string | undefined {
    return this.#tables[this.locale]?.[key] ?? en[key];
  }

  #text(key: string, values?: Record<string, unknown>): string {
    return fill(this.#lookup(key) ?? key, values);
  }

  // Runs at once when the table is held, so a switch back is drawn in the same turn.
  async #show(code: LocaleCode, source: 'detected' | 'picked'): Promise<void> {
    const ticket = this.#requests.send();
    if (this.#tables[code] === undefined && code !== 'en') {
      try {
        this.#tables[code] = await this.#loader(code);
      } catch (error) {
        // The tables ship with the page, so this is a broken build: the
        // language in force stays, and nothing is stored.
        console.error(`translation table ${code} could not be loaded`, error);
        return;
      }
    }
    if (!this.#requests.isLatest(ticket)) return;
    this.locale = code;
    setDocumentLang(code);
    // A detected language is not a choice and is not stored. A failed write
    // leaves the choice in force until the page is loaded again.
    if (source === 'picked') writeKey(STORAGE_KEYS.locale, code);
  }
}

export const i18n = new I18n();
