import { describe, expect, it } from 'vitest';
import type { InstallState } from '$lib/bridge';
import type { InstallTarget } from '$lib/registry/tools';
import { cellDrift, cellKey, matrixColumns, refusedAgents, servesTarget } from './matrix-model';

const tool = (id: string, supportsUser: boolean, supportsProject: boolean): InstallTarget => ({
  id,
  label: id,
  scope: supportsUser ? 'user' : 'project',
  supportsUser,
  supportsProject
});
const TARGETS = [tool('claudeCode', true, true), tool('cursor', false, true), tool('osaurus', true, false)];
const GLOBAL = { key: 'global', projectPath: null, label: 'Global' };
const PROJECT = { key: '/p/app', projectPath: '/p/app', label: 'app' };

describe('the install matrix', () => {
  it.each([
    { case: 'before the tools are known', tools: [], installed: [], shown: ['claudeCode', 'cursor', 'osaurus'] },
    {
      case: 'the tools found here',
      tools: [
        { tool: 'cursor', detected: true },
        { tool: 'osaurus', detected: false }
      ],
      installed: [],
      shown: ['cursor']
    },
    {
      case: 'a tool not found that holds one of the agents',
      tools: [{ tool: 'cursor', detected: true }],
      installed: [{ slug: 'a', tool: 'osaurus', state: 'modified' as InstallState }],
      shown: ['cursor', 'osaurus']
    },
    {
      case: 'not for a removed file or another agent',
      tools: [{ tool: 'cursor', detected: true }],
      installed: [
        { slug: 'a', tool: 'osaurus', state: 'removed' as InstallState },
        { slug: 'z', tool: 'claudeCode', state: 'current' as InstallState }
      ],
      shown: ['cursor']
    }
  ])('offers as columns $case', ({ tools, installed, shown }) => {
    const columns = matrixColumns([...TARGETS, tool('neither', false, false)], tools, installed, ['a', 'b']);
    expect(columns.map((column) => column.id)).toEqual(shown);
  });

  it('draws a cell only where the tool has the scope, and names each cell apart', () => {
    expect(TARGETS.map((t) => [servesTarget(t, GLOBAL), servesTarget(t, PROJECT)])).toEqual([
      [true, true],
      [false, true],
      [true, false]
    ]);
    expect(new Set(TARGETS.flatMap((t) => [cellKey(t, GLOBAL), cellKey(t, PROJECT)])).size).toBe(6);
  });

  it('lists the states of a cell’s files that are not in sync once each, in the legend’s order', () => {
    const rows = (['foreign', 'current', 'outdated', 'foreign'] as const).map((state) => ({ state }));
    expect(cellDrift({ rows } as never)).toEqual(['outdated', 'foreign']);
    expect(cellDrift({ rows: [] })).toEqual([]);
  });

  it('gives the agents a tool refuses with its reasons, in the order asked', () => {
    const tools: { tool: string; refusals: Record<string, string> }[] = [
      { tool: 'codex', refusals: { b: 'no skills', a: 'too long' } },
      { tool: 'cursor', refusals: { c: 'other tool' } }
    ];
    expect(refusedAgents(tools, 'codex', ['a', 'b', 'c'])).toEqual([
      { slug: 'a', reason: 'too long' },
      { slug: 'b', reason: 'no skills' }
    ]);
    expect(refusedAgents(tools, 'gemini', ['a'])).toEqual([]);
    // A key the object inherits is no refusal.
    expect(refusedAgents(tools, 'codex', ['toString'])).toEqual([]);
  });
});
