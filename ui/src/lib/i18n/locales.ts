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

/** Maps one language tag ("fr-FR", "zh_HK") to an interface language, or null. */
export function mapLanguageTag(tag: string | null | undefined): LocaleCode | null {
  if (!tag) return null;
  const normalised = tag.replace('_', '-').toLowerCase();
  const exact = localeCodes.find((code) => code.toLowerCase() === normalised);
  if (exact) return exact;
  if (normalised.startsWith('zh')) {
    return /tw|hk|hant/.test(normalised) ? 'zh-TW' : 'zh-CN';
  }
  if (normalised.startsWith('pt')) return 'pt-BR';
  // English is reached only by an exact tag: "en-US" says nothing, the next tag decides.
  const prefix = localeCodes.find((code) => code !== 'en' && normalised.startsWith(code.toLowerCase()));
  return prefix ?? null;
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
