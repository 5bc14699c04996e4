import { describe, expect, it } from 'vitest';
import {
  installTargets,
  monograms,
  registryLabel,
  toolAccent,
  toolInitial,
  toolLogo,
  toolMonogram,
  toolRegistry,
  toolsById,
  userAgentsFolder
} from './tools';

describe('tool registry', () => {
  it('offers as install targets exactly the nine tools the back end renders, in order', () => {
    expect(installTargets.map((t) => t.id)).toEqual([
      'claudeCode',
      'codex',
      'geminiCli',
      'copilot',
      'qwen',
      'cursor',
      'opencode',
      'osaurus',
      'antigravity'
    ]);
    expect(toolRegistry).toHaveLength(14);
    const cursor = installTargets.find((t) => t.id === 'cursor');
    expect(cursor).toMatchObject({ scope: 'project', supportsUser: false, supportsProject: true });
    expect(installTargets.find((t) => t.id === 'osaurus')).toMatchObject({ supportsProject: false });
  });

  it('probes Copilot through its own program first and gh only as the fallback', () => {
    const copilot = toolsById.get('copilot');
    expect(copilot?.version).toEqual({ bin: 'copilot', args: ['--version'] });
    expect(copilot?.versionFallback).toEqual({ bin: 'gh', args: ['copilot', '--version'] });
    for (const tool of toolRegistry.filter((t) => t.id !== 'copilot')) {
      expect(tool.version).toEqual({ bin: tool.version.bin, args: ['--version'] });
      expect(tool.versionFallback).toBeUndefined();
    }
  });

  // The same folders the back end's tool_folder_create makes (tests/install/tools_test.cpp).
  it.each([
    ['claudeCode', '.claude/agents'],
    ['geminiCli', '.gemini/agents'],
    ['copilot', '.github/agents'],
    ['opencode', '.config/opencode/agents'],
    ['osaurus', '.osaurus/skills'],
    ['cursor', null],
    ['aider', null],
    ['hermes', null],
    ['nope', null]
  ])('finds the user-level agents folder of %s', (id, folder) => {
    expect(userAgentsFolder(id)).toBe(folder);
  });

  it('finds Gemini CLI by its settings file as well as by its agents folder', () => {
    expect(toolsById.get('geminiCli')?.detect.dirs).toEqual(['.gemini/agents', '.gemini/settings.json']);
  });

  it('names, colours and marks known and unknown ids', () => {
    expect(toolAccent('claudeCode')).toBe('#D97757');
    expect(toolAccent('nope')).toBe('#8A8F98');
    expect(registryLabel('geminiCli')).toBe('Gemini CLI');
    expect(registryLabel('nope')).toBe('nope');
    expect(toolLogo('osaurus')).toBeNull();
    expect(toolInitial('  opencode')).toBe('O');
    expect(toolInitial('   ')).toBe('?');
  });
});

describe('tool badges', () => {
  it('gives every tool of the registry its own letters', () => {
    const marks = toolRegistry.map((row) => toolMonogram(row.id));
    expect(new Set(marks).size).toBe(marks.length);
    expect(toolMonogram('claudeCode')).not.toBe(toolMonogram('codex'));
    expect(toolMonogram('nope')).toBe('N');
  });

  it.each([
    ['a lone initial stays one letter', ['Kimi', 'Aider'], ['K', 'A']],
    [
      'shared initials take word initials, then a second letter',
      ['Claude Code', 'Codex', 'Cursor'],
      ['CC', 'Co', 'Cu']
    ],
    ['camel case counts as words', ['opencode', 'OpenClaw'], ['Op', 'OC']],
    ['word initials already taken fall back to letters', ['Gemini CLI', 'Great Cat'], ['GC', 'Gr']],
    ['equal labels still differ', ['Same', 'Same'], ['Sa', 'Sm']]
  ])('%s', (_case, labels, expected) => {
    const result = monograms(labels.map((label, i) => ({ id: `t${i}`, label })));
    expect(labels.map((_, i) => result.get(`t${i}`))).toEqual(expected);
  });
});
