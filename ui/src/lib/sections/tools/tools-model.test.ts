import { beforeEach, describe, expect, it } from 'vitest';
import type { ToolInfo } from '$lib/bridge';
import { toolRegistry } from '$lib/registry/tools';
import { STORAGE_KEYS } from '$lib/base/storage-keys';
import {
  firstChoice,
  installTotals,
  passesLens,
  removalPlaces,
  shortDest,
  stateCounts,
  toolRows,
  toolsPrefs,
  type ToolRow
} from './tools-model';

const info = (tool: string, extra: Partial<ToolInfo> = {}): ToolInfo => ({
  tool,
  label: tool,
  detected: false,
  scope: 'user',
  userDest: null,
  installedCount: 0,
  customPath: null,
  ...extra
});

describe('tool rows', () => {
  it('lists all fourteen registry tools, merged with what the back end reports', () => {
    const rows = toolRows(toolRegistry, [
      info('codex', { detected: true, installedCount: 3, userDest: '/h/.codex/agents' })
    ]);
    expect(rows).toHaveLength(14);
    expect(rows.map((row) => row.tool).slice(0, 3)).toEqual(['claudeCode', 'codex', 'geminiCli']);
    expect(rows[1]).toMatchObject({ detected: true, installedCount: 3, userDest: '/h/.codex/agents', wired: true });
    // Not reported: undetected, with the scope the registry gives.
    expect(rows.find((row) => row.tool === 'cursor')).toMatchObject({ detected: false, scope: 'project', wired: true });
    expect(rows.find((row) => row.tool === 'aider')).toMatchObject({ scope: 'project', wired: false });
    expect(rows.find((row) => row.tool === 'hermes')).toMatchObject({ scope: 'user', wired: false });
  });

  it('counts a tool’s installs by state over every scope and project', () => {
    const rows = [
      { tool: 'codex', state: 'current' },
      { tool: 'codex', state: 'modified' },
      { tool: 'codex', state: 'modified' },
      { tool: 'claudeCode', state: 'foreign' }
    ] as const;
    expect(stateCounts(rows, 'codex')).toEqual({
      current: 1,
      outdated: 0,
      modified: 2,
      foreign: 0,
      removed: 0,
      notInCatalog: 0,
      total: 3
    });
  });

  it('totals every install of each tool, whichever catalog its agent is in', () => {
    const totals = installTotals([{ tool: 'claudeCode' }, { tool: 'geminiCli' }, { tool: 'claudeCode' }]);
    expect([...totals]).toEqual([
      ['claudeCode', 2],
      ['geminiCli', 1]
    ]);
    expect(totals.has('codex')).toBe(false);
  });

  it('shows present tools under Installed and the others under Not installed, all under All', () => {
    expect([passesLens('installed', true), passesLens('installed', false)]).toEqual([true, false]);
    expect([passesLens('uninstalled', true), passesLens('uninstalled', false)]).toEqual([false, true]);
    expect([passesLens('all', true), passesLens('all', false)]).toEqual([true, true]);
  });

  it('first chooses the tool with the most installs, the earlier one on a tie', () => {
    const row = (tool: string, installedCount: number) => ({ tool, installedCount }) as ToolRow;
    expect(firstChoice([row('a', 1), row('b', 4), row('c', 4)])).toBe('b');
    expect(firstChoice([row('a', 0), row('b', 0)])).toBe('a');
    expect(firstChoice([])).toBeNull();
  });

  it.each([
    ['/Users/ana/.claude/agents', '~/.claude/agents'],
    ['C:\\Users\\ana\\.codex\\agents', '~\\.codex\\agents'],
    ['/mnt/c/Users/ana/x/Users/bob/.qwen', '~/.qwen'],
    ['/home/ana/.claude/agents', '/home/ana/.claude/agents'],
    ['/data/MyUsers/ana/.claude', '/data/MyUsers/ana/.claude']
  ])('shows %s as %s', (path, shown) => {
    expect(shortDest(path)).toBe(shown);
  });
});

describe('stored lens and list width', () => {
  beforeEach(() => localStorage.clear());

  it.each([
    ['1000', 520],
    ['100', 240],
    ['333.5', 334],
    ['abc', undefined],
    ['NaN', undefined],
    ['Infinity', undefined]
  ])('reads the width %s as %s', (stored, width) => {
    localStorage.setItem(STORAGE_KEYS.toolsListWidth, stored);
    expect(toolsPrefs.listWidth.load()).toBe(width);
  });

  it('reads only the three lenses', () => {
    localStorage.setItem(STORAGE_KEYS.toolsLens, 'uninstalled');
    expect(toolsPrefs.lens.load()).toBe('uninstalled');
    localStorage.setItem(STORAGE_KEYS.toolsLens, 'everything');
    expect(toolsPrefs.lens.load()).toBeUndefined();
  });
});

describe('removal places', () => {
  it('names the user-level folder first, then each project with its count', () => {
    const at = (projectPath: string | null) => ({ projectPath });
    expect(removalPlaces([at('/p/b'), at(null), at('/p/a'), at('/p/b'), at(null)])).toEqual([
      { projectPath: null, count: 2 },
      { projectPath: '/p/b', count: 2 },
      { projectPath: '/p/a', count: 1 }
    ]);
    expect(removalPlaces([at('/p/a')])).toEqual([{ projectPath: '/p/a', count: 1 }]);
    expect(removalPlaces([])).toEqual([]);
  });
});
