// Division groups whose rows read in name order, as the deploy dialog, the Teams
// section and the Projects roster list them.
import { groupByDivision, type DivisionGroup } from '$lib/widgets/division';
import { i18n } from '$lib/i18n/i18n.svelte';
import type { CorpusStore } from '$lib/stores/corpus.svelte';

export function groupsByName<Row extends { slug: string; name: string }>(
  rows: readonly Row[],
  corpus: CorpusStore
): DivisionGroup<Row>[] {
  const collator = new Intl.Collator(i18n.locale);
  return groupByDivision(
    [...rows].sort((a, b) => collator.compare(a.name, b.name)),
    corpus
  );
}

/** A set with one key added or taken out, for the collapsed groups of a view. */
export function toggled(set: ReadonlySet<string>, key: string): Set<string> {
  const next = new Set(set);
  if (!next.delete(key)) next.add(key);
  return next;
}
