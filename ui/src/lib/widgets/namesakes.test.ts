import { describe, expect, it } from 'vitest';
import type { InstalledAgent } from '$lib/bridge';
import { namesakeClashes } from './namesakes';

function row(slug: string, changes: Partial<InstalledAgent> = {}): InstalledAgent {
  return {
    slug,
    name: slug,
    tool: 'codex',
    scope: 'user',
    projectPath: null,
    dest: `/home/u/.codex/agents/${slug}.toml`,
    state: 'current',
    updateKind: null,
    tracked: true,
    ...changes
  };
}

const namesakes = { 'vue-a': ['vue-b'], 'vue-b': ['vue-a'] };

describe('namesakeClashes', () => {
  it('refuses an agent whose namesake is installed in the same tool and scope only', () => {
    const installed = [row('vue-a')];
    expect(namesakeClashes(installed, ['vue-b'], namesakes, 'codex', null)).toEqual([
      { slug: 'vue-b', other: 'vue-a' }
    ]);
    expect(namesakeClashes(installed, ['vue-b'], namesakes, 'codex', '/work/p')).toEqual([]);
    expect(namesakeClashes(installed, ['vue-b'], namesakes, 'geminiCli', null)).toEqual([]);
  });

  it('leaves out namesakes whose file is gone or that the program did not install', () => {
    for (const changes of [{ state: 'removed' as const }, { state: 'foreign' as const, tracked: false }]) {
      expect(namesakeClashes([row('vue-a', changes)], ['vue-b'], namesakes, 'codex', null)).toEqual([]);
    }
  });

  it('refuses the second of two namesakes installed by one click, and neither when one holds its own place', () => {
    expect(namesakeClashes([], ['vue-a', 'vue-b', 'other'], namesakes, 'codex', null)).toEqual([
      { slug: 'vue-b', other: 'vue-a' }
    ]);
    expect(namesakeClashes([row('vue-b')], ['vue-a', 'vue-b'], namesakes, 'codex', null)).toEqual([
      { slug: 'vue-a', other: 'vue-b' }
    ]);
    expect(namesakeClashes([row('vue-a'), row('vue-b')], ['vue-a', 'vue-b'], namesakes, 'codex', null)).toEqual([]);
  });
});
