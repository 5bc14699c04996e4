// The texts of the Catalog tab that are built from several pieces: the source's
// name, a date as the desktop writes it, and the outcome of an update check.
import type { CatalogSource, CatalogUpdateCheck } from '$lib/bridge';
import type { CountStem, TextKey } from '$lib/i18n/en';

type Translate = {
  t(key: string, values?: Record<string, unknown>): string;
  count(n: number, stem: CountStem, values?: Record<string, unknown>): string;
};

/**
 * The source's name. A folder of the user's own that is no git checkout is called
 * what it is, a folder: there is nothing to keep it updated from. Until the status
 * says, a clone is named by its manage flag.
 */
export function sourceLabelKey(source: CatalogSource, isGit?: boolean | null): TextKey {
  switch (source.kind) {
    case 'bundled':
      return 'catalog.source.bundled';
    case 'managed':
      return 'catalog.source.managed';
    default:
      if (isGit === false) return 'catalog.source.userFolder';
      return source.manage ? 'catalog.source.userManaged' : 'catalog.source.userReadOnly';
  }
}

export const isReadOnlyClone = (source: CatalogSource) => source.kind === 'userClone' && !source.manage;

/** A folder of the user's own that is no git checkout: read as it is, never pulled or refreshed. */
export const isPlainFolder = (source: CatalogSource, isGit: boolean | null | undefined) =>
  source.kind === 'userClone' && isGit === false;

/** The date alone in the desktop's own format; a text that is no date is shown as written. */
export function dateForm(text: string | null | undefined, locale?: string): string {
  if (!text) return '—';
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? text : date.toLocaleDateString(locale);
}

/** The version the back end gives a catalog it has never downloaded: the copy that came with the program. */
const SHIPPED_VERSION = 'baseline';

/** The catalog's version as the page shows it: the copy that came with the program says so in words. */
export function versionText(version: string | null | undefined, i18n: Pick<Translate, 't'>): string {
  if (!version) return '—';
  return version === SHIPPED_VERSION ? i18n.t('catalog.versionShipped') : version;
}

/** The line under the update row; null while no check has run. */
export function updateCheckLine(check: CatalogUpdateCheck | null, i18n: Translate): string | null {
  if (!check) return null;
  if (!check.isGit) return i18n.t('catalog.snapshotHint');
  // Whole sentences, so each language ends them with its own full stop.
  if (check.upToDate) return check.ahead > 0 ? i18n.count(check.ahead, 'catalog.ahead') : i18n.t('catalog.upToDate');
  return i18n.t('catalog.behind', {
    commits: i18n.count(check.behind, 'common.commit'),
    files: i18n.count(check.changedFiles, 'catalog.wouldChange')
  });
}

/** The catalog repository's web page on GitHub, or null without a GitHub remote. */
export const repoWebAddress = (repoSlug: string | null | undefined, webHost: string) =>
  repoSlug ? `https://${webHost}/${repoSlug}` : null;
