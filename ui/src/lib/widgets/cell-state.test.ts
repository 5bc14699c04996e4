import { describe, expect, it } from 'vitest';
import type { InstallState, InstalledAgent } from '$lib/bridge';
import { cellState } from './cell-state';

const row = (
  slug: string,
  state: InstallState = 'current',
  tool = 'claudeCode',
  projectPath: string | null = null
): InstalledAgent => ({
  slug,
  name: slug,
  tool,
  scope: projectPath ? 'project' : 'user',
  projectPath,
  dest: `${projectPath ?? '/home/u'}/.claude/agents/${slug}.md`,
  state,
  updateKind: null,
  tracked: state !== 'foreign'
});

const P = '/home/u/app';

describe('cellState', () => {
  const abc = ['a', 'b', 'c'];
  // Each case: installed rows, the cell's agents and target, then what the cell shows
  // (the count with "all", "some" and "foreign" as they hold) and the missing agents.
  it.each([
    ['nothing installed', [], abc, null, '0', abc],
    ['one of three', [row('a')], abc, null, '1 some', ['b', 'c']],
    ['all three', [row('a'), row('b', 'outdated'), row('c', 'modified')], abc, null, '3 all', []],
    ['one of them untracked', [row('a'), row('b', 'foreign'), row('c')], abc, null, '3 all foreign', []],
    ['a missing file is not there', [row('a'), row('b', 'removed')], ['a', 'b'], null, '1 some', ['b']],
    ['another tool does not count', [row('a', 'current', 'codex')], ['a'], null, '0', ['a']],
    ['a project install is not a user install', [row('a', 'current', 'claudeCode', P)], ['a'], null, '0', ['a']],
    ['a project has its own rows', [row('a'), row('a', 'foreign', 'claudeCode', P)], ['a'], P, '1 all foreign', []],
    ['a path written otherwise is another folder', [row('a', 'current', 'claudeCode', `${P}/`)], ['a'], P, '0', ['a']],
    ['agents outside the cell are left out', [row('x'), row('a')], ['a', 'b'], null, '1 some', ['b']],
    ['no agents: never full', [row('a')], [], null, '0', []]
  ])('%s', (_, installed, agents, projectPath, shown, missing) => {
    const cell = cellState(installed, agents, 'claudeCode', projectPath);
    const flags = [cell.all && 'all', cell.some && 'some', cell.hasForeign && 'foreign'].filter(Boolean);
    expect([cell.count, ...flags].join(' ')).toBe(shown);
    expect(cell.missing).toEqual(missing);
  });

  it('keeps every row of the cell, one agent in two of them, and counts the agent once', () => {
    // The back end answers one row per agent, tool and folder; should two ever come,
    // both belong to the cell (a removal takes both) and the agent counts once.
    const installed = [row('a'), row('a', 'foreign'), row('b')];
    const cell = cellState(installed, ['a', 'b'], 'claudeCode', null);
    expect(cell.rows).toEqual(installed);
    expect(cell.count).toBe(2);
    expect(cell.all).toBe(true);
  });

  it('reads a row without a project path as a user install', () => {
    const { projectPath: _, ...withoutPath } = row('a');
    const cell = cellState([withoutPath as InstalledAgent], ['a'], 'claudeCode', null);
    expect(cell.all).toBe(true);
  });
});
