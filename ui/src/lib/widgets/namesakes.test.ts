import { describe, expect, it } from 'vitest';
import { installedRow } from '../../../tests/fixtures/records';
import { namesakeClashes } from './namesakes';

const namesakes = { 'vue-a': ['vue-b'], 'vue-b': ['vue-a'] };

describe('namesakeClashes', () => {
  it('refuses an agent whose namesake is installed in the same tool and scope only', () => {
    const installed = [installedRow({ slug: 'vue-a', tool: 'codex' })];
    expect(namesakeClashes(installed, ['vue-b'], namesakes, 'codex', null)).toEqual([
      { slug: 'vue-b', other: 'vue-a' }
    ]);
    expect(namesakeClashes(installed, ['vue-b'], namesakes, 'codex', '/work/p')).toEqual([]);
    expect(namesakeClashes(installed, ['vue-b'], namesakes, 'geminiCli', null)).toEqual([]);
  });

  it('leaves out namesakes whose file is gone or that the program did not install', () => {
    for (const changes of [{ state: 'removed' as const }, { state: 'foreign' as const, tracked: false }]) {
      expect(
        namesakeClashes(
          [installedRow({ slug: 'vue-a', tool: 'codex', ...changes })],
          ['vue-b'],
          namesakes,
          'codex',
          null
        )
      ).toEqual([]);
    }
  });

  it('refuses the second of two namesakes installed by one click, and neither when one holds its own place', () => {
    expect(namesakeClashes([], ['vue-a', 'vue-b', 'other'], namesakes, 'codex', null)).toEqual([
      { slug: 'vue-b', other: 'vue-a' }
    ]);
    expect(
      namesakeClashes([installedRow({ slug: 'vue-b', tool: 'codex' })], ['vue-a', 'vue-b'], namesakes, 'codex', null)
    ).toEqual([{ slug: 'vue-a', other: 'vue-b' }]);
    expect(
      namesakeClashes(
        [installedRow({ slug: 'vue-a', tool: 'codex' }), installedRow({ slug: 'vue-b', tool: 'codex' })],
        ['vue-a', 'vue-b'],
        namesakes,
        'codex',
        null
      )
    ).toEqual([]);
  });
});
