// The install-state lenses of the Agents list. An agent belongs to every lens one of
// its installed rows puts it in, so it may count under several at once; an agent
// without rows is only "Not installed". Lens sets are bit masks: the list is
// filtered and counted on every keystroke, over thousands of agents.
import type { InstalledAgent } from '$lib/bridge';
import type { Tone } from '$lib/widgets/install-state';

export type LensId = 'all' | 'attention' | 'current' | 'outdated' | 'foreign' | 'removed' | 'none';

export interface Lens {
  id: LensId;
  labelKey: string;
  /** The dot drawn before the label; null draws none. */
  tone: Tone | 'none' | null;
}

export const LENSES: readonly Lens[] = [
  { id: 'all', labelKey: 'state.all', tone: null },
  { id: 'attention', labelKey: 'state.attention', tone: 'warn' },
  { id: 'current', labelKey: 'state.current', tone: 'ok' },
  { id: 'outdated', labelKey: 'state.outdated', tone: 'warn' },
  { id: 'foreign', labelKey: 'state.foreign', tone: 'info' },
  { id: 'removed', labelKey: 'state.removed', tone: 'danger' },
  { id: 'none', labelKey: 'state.none', tone: 'none' }
];

const BIT: Record<Exclude<LensId, 'all'>, number> = {
  attention: 1,
  current: 2,
  outdated: 4,
  foreign: 8,
  removed: 16,
  none: 32
};

/** The lenses of an agent's installed rows, as a mask; no rows means "Not installed". */
export function lensMask(rows: readonly Pick<InstalledAgent, 'state'>[] | undefined): number {
  if (!rows || rows.length === 0) return BIT.none;
  let mask = 0;
  for (const { state } of rows) {
    if (state === 'current') mask |= BIT.current;
    // A modified install is listed under "Outdated".
    else if (state === 'outdated' || state === 'modified') mask |= BIT.outdated | BIT.attention;
    else if (state === 'foreign') mask |= BIT.foreign;
    else if (state === 'removed') mask |= BIT.removed | BIT.attention;
  }
  return mask;
}

export function inLens(mask: number, lens: LensId): boolean {
  return lens === 'all' || (mask & (BIT[lens] ?? 0)) !== 0;
}

/** The lens ids of a mask, in lens order ("all" left out). */
export function lensesOf(rows: readonly Pick<InstalledAgent, 'state'>[] | undefined): LensId[] {
  const mask = lensMask(rows);
  return LENSES.filter((lens) => lens.id !== 'all' && inLens(mask, lens.id)).map((lens) => lens.id);
}

export type LensCounts = Record<LensId, number>;

/**
 * The counts of every lens over the base list, and the agents the chosen lens shows,
 * in base-list order. The counts follow the base list (division and search), never
 * the lens.
 */
export function applyLens<A extends { slug: string }>(
  base: readonly A[],
  rowsOf: (slug: string) => readonly Pick<InstalledAgent, 'state'>[] | undefined,
  lens: LensId
): { counts: LensCounts; visible: A[] } {
  const counts: LensCounts = {
    all: base.length,
    attention: 0,
    current: 0,
    outdated: 0,
    foreign: 0,
    removed: 0,
    none: 0
  };
  const visible: A[] = lens === 'all' ? [...base] : [];
  for (const agent of base) {
    const mask = lensMask(rowsOf(agent.slug));
    for (const id of Object.keys(BIT) as (keyof typeof BIT)[]) if (mask & BIT[id]) counts[id] += 1;
    if (lens !== 'all' && inLens(mask, lens)) visible.push(agent);
  }
  return { counts, visible };
}

/** The lens bar: "All" and every other lens with agents, in lens order. */
export function shownLenses(counts: LensCounts): Lens[] {
  return LENSES.filter((lens) => lens.id === 'all' || counts[lens.id] > 0);
}

export function isLensId(value: string): value is LensId {
  return LENSES.some((lens) => lens.id === value);
}
