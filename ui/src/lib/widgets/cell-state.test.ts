import { describe, expect, it } from 'vitest';
import type { InstalledAgent } from '$lib/bridge';
import { installedRow } from '../../../tests/fixtures/records';
import { cellState } from './cell-state';

const P = '/home/u/app';

describe('cellState', () => {
  const abc = ['a', 'b', 'c'];
  // Each case: installed rows, the cell's agents and target, then what the cell shows
  // (the count with "all", "some" and "foreign" as they hold) and the missing agents.
  it.each([
    ['nothing installed', [], abc, null, '0', abc],
    ['one of three', [installedRow({ slug: 'a' })], abc, null, '1 some', ['b', 'c']],
    [
      'all three',
      [
        installedRow({ slug: 'a' }),
        installedRow({ slug: 'b', state: 'outdated' }),
        installedRow({ slug: 'c', state: 'modified' })
      ],
      abc,
      null,
      '3 all',
      []
    ],
    [
      'one of them untracked',
      [installedRow({ slug: 'a' }), installedRow({ slug: 'b', state: 'foreign' }), installedRow({ slug: 'c' })],
      abc,
      null,
      '3 all foreign',
      []
    ],
    [
      'a missing file is not there',
      [installedRow({ slug: 'a' }), installedRow({ slug: 'b', state: 'removed' })],
      ['a', 'b'],
      null,
      '1 some',
      ['b']
    ],
    ['another tool does not count', [installedRow({ slug: 'a', tool: 'codex' })], ['a'], null, '0', ['a']],
    ['a project install is not a user install', [installedRow({ slug: 'a', projectPath: P })], ['a'], null, '0', ['a']],
    [
      'a project has its own rows',
      [installedRow({ slug: 'a' }), installedRow({ slug: 'a', state: 'foreign', projectPath: P })],
      ['a'],
      P,
      '1 all foreign',
      []
    ],
    [
      'a path written otherwise is another folder',
      [installedRow({ slug: 'a', projectPath: `${P}/` })],
      ['a'],
      P,
      '0',
      ['a']
    ],
    [
      'agents outside the cell are left out',
      [installedRow({ slug: 'x' }), installedRow({ slug: 'a' })],
      ['a', 'b'],
      null,
      '1 some',
      ['b']
    ],
    ['no agents: never full', [installedRow({ slug: 'a' })], [], null, '0', []]
  ])('%s', (_, installed, agents, projectPath, shown, missing) => {
    const cell = cellState(installed, agents, 'claudeCode', projectPath);
    const flags = [cell.all && 'all', cell.some && 'some', cell.hasForeign && 'foreign'].filter(Boolean);
    expect([cell.count, ...flags].join(' ')).toBe(shown);
    expect(cell.missing).toEqual(missing);
  });

  it('keeps every row of the cell, one agent in two of them, and counts the agent once', () => {
    // The back end answers one row per agent, tool and folder; should two ever come,
    // both belong to the cell (a removal takes both) and the agent counts once.
    const installed = [
      installedRow({ slug: 'a' }),
      installedRow({ slug: 'a', state: 'foreign' }),
      installedRow({ slug: 'b' })
    ];
    const cell = cellState(installed, ['a', 'b'], 'claudeCode', null);
    expect(cell.rows).toEqual(installed);
    expect(cell.count).toBe(2);
    expect(cell.all).toBe(true);
  });

  it('reads a row without a project path as a user install', () => {
    const { projectPath: _, ...withoutPath } = installedRow({ slug: 'a' });
    const cell = cellState([withoutPath as InstalledAgent], ['a'], 'claudeCode', null);
    expect(cell.all).toBe(true);
  });
});
