import { describe, expect, it } from 'vitest';
import { installedRow } from '../../../../tests/fixtures/records';
import { AGENTFILE_CAP, parseAgentfile, readAgentfile, restoredItems, restorePlan, restoreTargets } from './agentfile';
import { withDivisions } from '$lib/i18n/counts';
import { countLine, distinctSlugs, teamCounts, teamDetail, yourTeamRows } from './team-detail';

describe('"Your team"', () => {
  it('keeps missing files, leaves untracked files out, and saves each agent once in first-seen order', () => {
    const rows = yourTeamRows([
      installedRow({ slug: 'b', state: 'current' }),
      installedRow({ slug: 'x', state: 'foreign' }),
      installedRow({ slug: 'a', state: 'removed' }),
      installedRow({ slug: 'b', state: 'outdated', tool: 'codex' }),
      installedRow({ slug: 'c', state: 'modified' })
    ]);
    expect(rows.map((r) => `${r.slug}:${r.state}`)).toEqual(['b:current', 'a:removed', 'b:outdated', 'c:modified']);
    expect(distinctSlugs(rows)).toEqual(['b', 'a', 'c']);
  });
});

describe('team counts', () => {
  it('counts the catalog agents, the deployed ones with untracked files, and the missing slugs', () => {
    const counts = teamCounts(['a', 'b', 'c', 'gone'], new Set(['a', 'b', 'c']), [
      installedRow({ slug: 'a', state: 'foreign' }),
      installedRow({ slug: 'b', state: 'removed' }),
      installedRow({ slug: 'gone', state: 'current' })
    ]);
    expect(counts).toEqual({ count: 3, deployed: 1, missing: 1 });
    expect(countLine(counts)).toBe('3 agents · 1 installed');
    expect(countLine({ count: 1, deployed: 0, missing: 0 })).toBe('1 agent');
  });

  it('finds presets and saved teams by their selection value, and nothing for a stale one', () => {
    const saved = [{ id: 'x1', name: 'Mine', agents: ['a', 'b'], createdAt: '' }];
    expect(teamDetail('preset:ai-builders', saved)).toMatchObject({ label: 'AI Builders', saved: false });
    expect(teamDetail('preset:ai-builders', saved)?.examples).toHaveLength(2);
    expect(teamDetail('saved:x1', saved)).toMatchObject({
      label: 'Mine',
      description: '2 agents · saved team',
      saved: true,
      examples: []
    });
    for (const stale of ['saved:gone', 'preset:nope', 'x1', null]) expect(teamDetail(stale, saved)).toBeNull();
  });
});

describe('Agentfile', () => {
  it('reads the installs in file order, ignoring other keys, a missing folder meaning the user scope', () => {
    const text = JSON.stringify({
      agentfile: 1,
      note: 'ignored',
      installs: [
        { slug: 'a', tool: 'claudeCode', projectPath: null, extra: true },
        { slug: 'b', tool: 'codex' },
        { slug: 'a', tool: 'codex', projectPath: '/p/site' }
      ]
    });
    expect(parseAgentfile(text)).toEqual([
      { slug: 'a', tool: 'claudeCode', projectPath: null },
      { slug: 'b', tool: 'codex', projectPath: null },
      { slug: 'a', tool: 'codex', projectPath: '/p/site' }
    ]);
  });

  it.each([
    ['text that is not JSON', '{', /^parse Agentfile: /],
    ['a list', '[]', 'parse Agentfile: not an object'],
    ['no version', '{"installs":[]}', 'parse Agentfile: missing field `agentfile`'],
    [
      'a version that is text',
      '{"agentfile":"1","installs":[]}',
      'parse Agentfile: field `agentfile` is not a whole number'
    ],
    ['no installs', '{"agentfile":1}', 'parse Agentfile: missing field `installs`'],
    ['installs that are no list', '{"agentfile":1,"installs":{}}', 'parse Agentfile: field `installs` is not a list'],
    [
      'an entry without a tool',
      '{"agentfile":1,"installs":[{"slug":"a"}]}',
      /installs\[0\]: missing or non-text field `tool`/
    ],
    ['a folder that is a number', '{"agentfile":1,"installs":[{"slug":"a","tool":"t","projectPath":3}]}', /projectPath/]
  ])('refuses %s', (_label, text, message) => {
    expect(() => parseAgentfile(text)).toThrow(message);
  });

  it('refuses a file larger than the back end reads, without reading it', async () => {
    const big = { size: AGENTFILE_CAP + 1, text: () => Promise.reject(new Error('read')) } as unknown as Blob;
    await expect(readAgentfile(big)).rejects.toThrow(/larger than/);
  });

  it('groups the installs by tool and folder in the order they first appear', () => {
    expect(
      restoreTargets([
        { slug: 'a', tool: 'claudeCode', projectPath: null },
        { slug: 'b', tool: 'codex', projectPath: '/p' },
        { slug: 'c', tool: 'claudeCode', projectPath: null }
      ])
    ).toEqual([
      { tool: 'claudeCode', projectPath: null, count: 2 },
      { tool: 'codex', projectPath: '/p', count: 1 }
    ]);
  });
});

describe('restore plan', () => {
  it('keeps the installs of catalog agents in file order and names each missing agent once', () => {
    const item = (slug: string, projectPath: string | null = null) => ({ slug, tool: 'claudeCode', projectPath });
    const plan = restorePlan([item('a'), item('gone'), item('b', '/p'), item('gone', '/p'), item('x')], (slug) =>
      ['a', 'b'].includes(slug)
    );
    expect(plan.items).toEqual([item('a'), item('b', '/p')]);
    expect(plan.absent).toEqual(['gone', 'x']);
  });

  it.each([
    { create: [], made: ['a', 'b'] },
    { create: ['/gone'], made: ['a', 'b', 'c'] },
    { create: ['/gone', '/other'], made: ['a', 'b', 'c'] }
  ])('into missing folders $create made too, installs $made', ({ create, made }) => {
    const items = [
      { slug: 'a', tool: 'codex', projectPath: null },
      { slug: 'b', tool: 'codex', projectPath: '/here' },
      { slug: 'c', tool: 'codex', projectPath: '/gone' }
    ];
    const restored = restoredItems(items, new Set(['/gone']), new Set(create));
    expect(restored.map((item) => item.slug)).toEqual(made);
  });
});

describe('a count line with its divisions', () => {
  it.each([
    [0, '3 agents'],
    [1, '3 agents'],
    [2, '3 agents · 2 divisions']
  ])('with %i groups reads "%s"', (groups, text) => {
    expect(withDivisions('3 agents', groups)).toBe(text);
  });
});
