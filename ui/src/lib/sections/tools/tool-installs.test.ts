import { describe, expect, it } from 'vitest';
import type { InstallState, InstalledAgent } from '$lib/bridge';
import { diffable } from '$lib/widgets/install-state';
import { bulkCandidates, filterNeedle, matchingInstalls, projectCounts, toolInstalls } from './tool-installs';

// Only the fields these functions read; the rest of a row does not matter here.
const install = (slug: string, tool: string, state: InstallState = 'current', projectPath: string | null = null) =>
  ({ slug, name: slug, tool, state, projectPath }) as InstalledAgent;

describe('the installs of one tool', () => {
  it('takes every scope and project of that tool, under the catalog’s names, in the locale’s order', () => {
    const installed = [
      install('b', 'codex', 'current', '/p/app'),
      install('a', 'claudeCode'),
      install('c', 'codex'),
      install('a', 'codex')
    ];
    const names: Record<string, string> = { a: 'Zeta', b: 'älpha', c: 'Beta' };
    const rows = toolInstalls(installed, 'codex', (row) => names[row.slug], 'de');
    expect(rows.map((row) => [row.slug, row.name, row.projectPath])).toEqual([
      ['b', 'älpha', '/p/app'],
      ['c', 'Beta', null],
      ['a', 'Zeta', null]
    ]);
    // The store's rows keep the back end's names.
    expect(installed[0].name).toBe('b');
  });

  it.each([
    { filter: '', shown: ['Alpha Reviewer', 'beta', 'Gamma'] },
    { filter: '   ', shown: ['Alpha Reviewer', 'beta', 'Gamma'] },
    { filter: ' REV ', shown: ['Alpha Reviewer'] },
    { filter: 'a', shown: ['Alpha Reviewer', 'beta', 'Gamma'] },
    { filter: 'x', shown: [] }
  ])('with the filter "$filter" lists $shown', ({ filter, shown }) => {
    const rows = ['Alpha Reviewer', 'beta', 'Gamma'].map((name) => ({ name }));
    expect(matchingInstalls(rows, filterNeedle(filter)).map((row) => row.name)).toEqual(shown);
  });

  it('counts the installs per project folder in the order the rows first name them, user-level ones left out', () => {
    const rows = [
      install('a', 'codex', 'current', '/p/b'),
      install('b', 'codex'),
      install('c', 'codex', 'current', '/p/a'),
      install('d', 'codex', 'current', '/p/b')
    ];
    expect(projectCounts(rows)).toEqual([
      ['/p/b', 2],
      ['/p/a', 1]
    ]);
    expect(projectCounts([install('a', 'codex')])).toEqual([]);
  });

  it('leaves installs of agents the catalog lacks to removal alone', () => {
    const rows = [
      install('a', 'codex', 'current'),
      install('b', 'codex', 'outdated'),
      install('c', 'codex', 'foreign'),
      install('gone', 'codex', 'foreign'),
      install('old', 'codex', 'modified')
    ];
    const known = new Set(['a', 'b', 'c']);
    const candidates = bulkCandidates(rows, (slug) => known.has(slug));
    expect(candidates.drifted.map((row) => row.slug)).toEqual(['b', 'c']);
    expect(candidates.foreign.map((row) => row.slug)).toEqual(['c']);
    expect(candidates.absent).toBe(2);
  });

  it.each([
    ['current', false],
    ['outdated', true],
    ['modified', true],
    ['foreign', true],
    ['removed', false]
  ] as const)('offers a diff of a %s install: %s', (state, shown) => {
    expect(diffable(state)).toBe(shown);
  });
});
