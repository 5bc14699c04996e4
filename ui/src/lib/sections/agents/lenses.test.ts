import { describe, expect, it } from 'vitest';
import type { InstallState } from '$lib/bridge';
import { applyLens, lensesOf, shownLenses, type LensId } from './lenses';

const rows = (...states: InstallState[]) => states.map((state) => ({ state }));

describe('lenses of an agent', () => {
  it.each([
    ['no rows', [], ['none']],
    ['current', ['current'], ['current']],
    ['outdated', ['outdated'], ['attention', 'outdated']],
    // A modified install is listed under "Outdated".
    ['modified', ['modified'], ['attention', 'outdated']],
    ['untracked', ['foreign'], ['foreign']],
    ['missing', ['removed'], ['attention', 'removed']],
    ['current in one tool, modified in another', ['current', 'modified'], ['attention', 'current', 'outdated']],
    ['untracked and missing', ['foreign', 'removed'], ['attention', 'foreign', 'removed']]
  ] as [string, InstallState[], LensId[]][])('%s', (_, states, lenses) => {
    expect(lensesOf(rows(...states))).toEqual(lenses);
  });
});

describe('lens counts and the visible list', () => {
  const base = [{ slug: 'a' }, { slug: 'b' }, { slug: 'c' }, { slug: 'd' }];
  const installed: Record<string, { state: InstallState }[]> = {
    a: rows('current', 'modified'),
    b: rows('outdated'),
    c: rows('foreign')
  };
  const rowsOf = (slug: string) => installed[slug];

  it('counts an agent under every lens it is in, once under All', () => {
    const { counts } = applyLens(base, rowsOf, 'all');
    expect(counts).toEqual({ all: 4, attention: 2, current: 1, outdated: 2, foreign: 1, removed: 0, none: 1 });
    expect(shownLenses(counts).map((lens) => lens.id)).toEqual([
      'all',
      'attention',
      'current',
      'outdated',
      'foreign',
      'none'
    ]);
  });

  it('shows the agents of the lens in base-list order, and the counts do not follow the lens', () => {
    const outdated = applyLens(base, rowsOf, 'outdated');
    expect(outdated.visible.map((agent) => agent.slug)).toEqual(['a', 'b']);
    expect(outdated.counts).toEqual(applyLens(base, rowsOf, 'all').counts);
    expect(applyLens(base, rowsOf, 'none').visible.map((agent) => agent.slug)).toEqual(['d']);
    expect(applyLens(base, rowsOf, 'all').visible).toEqual(base);
  });

  it('counts only the base list', () => {
    const { counts } = applyLens(base.slice(1, 2), rowsOf, 'all');
    expect(counts).toEqual({ all: 1, attention: 1, current: 0, outdated: 1, foreign: 0, removed: 0, none: 0 });
    expect(shownLenses(applyLens([], rowsOf, 'all').counts).map((lens) => lens.id)).toEqual(['all']);
  });
});
