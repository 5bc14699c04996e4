// Where a language's table comes from. English is part of the page; every other
// language is fetched when it is first shown. The page build replaces this module
// with one that fetches the table the build wrote out as a file of its own (see
// vite.config.ts), so the script carries English alone; tests and the dev server
// import the sources below.
import type { LocaleCode } from './locales';

export type Table = Record<string, string>;
export type TableLoader = (code: Exclude<LocaleCode, 'en'>) => Promise<Table>;

const sources: Record<Exclude<LocaleCode, 'en'>, () => Promise<{ catalog: Table }>> = {
  'zh-CN': () => import('./zh-CN'),
  'zh-TW': () => import('./zh-TW'),
  ja: () => import('./ja'),
  ko: () => import('./ko'),
  es: () => import('./es'),
  fr: () => import('./fr'),
  de: () => import('./de'),
  'pt-BR': () => import('./pt-BR'),
  ru: () => import('./ru')
};

export const loadTable: TableLoader = async (code) => (await sources[code]()).catalog;
