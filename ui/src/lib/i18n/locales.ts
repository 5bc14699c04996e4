// The ten interface languages, in picker order. Display names are written in the
// language itself.
export const localeCodes = ['en', 'zh-CN', 'zh-TW', 'ja', 'ko', 'es', 'fr', 'de', 'pt-BR', 'ru'] as const;

export type LocaleCode = (typeof localeCodes)[number];

export const localeNames: Record<LocaleCode, string> = {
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
};

export const DEFAULT_LOCALE: LocaleCode = 'en';

/**
 * Maps one language tag ("fr-FR", "zh_HK") to an interface language, or null. A
 * code counts only as the whole tag or followed by a subtag: "kok" (Konkani) is
 * not Korean, "frr" (North Frisian) not French, "rue" (Rusyn) not Russian. The
 * shell maps the desktop's tags by the same rule for its menus and dialogs, and
 * both test it on one case file (tests/shell/fixtures/language-tags.json): white
 * space trimmed, every "_" read as "-", ASCII letters alone lowered (a Kelvin sign
 * is no "k").
 */
export function mapLanguageTag(tag: string | null | undefined): LocaleCode | null {
  if (!tag) return null;
  const normalised = tag
    .replace(/^\p{White_Space}+|\p{White_Space}+$/gu, '')
    .replaceAll('_', '-')
    .replace(/[A-Z]+/g, (letters) => letters.toLowerCase());
  const exact = localeCodes.find((code) => code.toLowerCase() === normalised);
  if (exact) return exact;
  const language = normalised.split('-')[0];
  if (language === 'zh') return /tw|hk|hant/.test(normalised) ? 'zh-TW' : 'zh-CN';
  if (language === 'pt') return 'pt-BR';
  // English is reached only by an exact tag: "en-US" says nothing, the next tag decides.
  const code = localeCodes.find((candidate) => candidate !== 'en' && candidate.toLowerCase() === language);
  return code ?? null;
}

/** The language picked at start-up: a stored choice, else the first preferred tag that maps, else English. */
export function detectLocale(stored: string | null, preferred: readonly string[], single?: string | null): LocaleCode {
  if (stored !== null && (localeCodes as readonly string[]).includes(stored)) return stored as LocaleCode;
  const tags = preferred.length > 0 ? preferred : single ? [single] : [];
  for (const tag of tags) {
    const code = mapLanguageTag(tag);
    if (code) return code;
  }
  return DEFAULT_LOCALE;
}

/** Fills {name} placeholders; a missing or null value keeps its placeholder. */
export function fill(text: string, values?: Record<string, unknown>): string {
  if (!values) return text;
  return text.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name: string) => {
    const value = values[name];
    return value === undefined || value === null ? whole : String(value);
  });
}

const pluralRules = new Map<string, Intl.PluralRules>();

/**
 * The plural category ("one", "few", "many", "other", …) a language uses for `n`.
 * The rules are the Unicode ones but for Brazilian Portuguese zero, which they
 * put with one and Brazilian usage puts in the plural ("0 agentes").
 */
export function pluralCategory(code: LocaleCode, n: number): Intl.LDMLPluralRule {
  if (code === 'pt-BR' && n === 0) return 'other';
  let rules = pluralRules.get(code);
  if (!rules) pluralRules.set(code, (rules = new Intl.PluralRules(code)));
  return rules.select(n);
}

/**
 * The key of the form a counted text takes for `n` in a language. Every counted
 * text is a pair "<stem>.one" and "<stem>.many"; ".many" is the general form,
 * for every count that has no form of its own. A language whose rules have
 * further categories adds their forms beside the pair ("<stem>.few" in Russian
 * for 2–4, 22–24, …; "<stem>.other" where the general form is not the "many"
 * one), and where a form is missing the general one serves:
 *
 *   one   → .one
 *   few   → .few, else .many
 *   many  → .many
 *   other, zero, two → .other, else .many
 *
 * So English, German, Spanish, French and Portuguese need only the pair (their
 * "other" and rare "many" read the same), Chinese, Japanese and Korean have one
 * category, "other", and show ".many" for every count, and Russian writes
 * ".one" (1, 21, 31…), ".few" (2–4, 22–24…) and ".many" (0, 5–20, 25…).
 * `has` tells whether a key has a text.
 */
export function pluralKey(code: LocaleCode, n: number, stem: string, has: (key: string) => boolean): string {
  const category = pluralCategory(code, n);
  if (category === 'one') return `${stem}.one`;
  if (category === 'many') return `${stem}.many`;
  const own = `${stem}.${category === 'few' ? 'few' : 'other'}`;
  return has(own) ? own : `${stem}.many`;
}
