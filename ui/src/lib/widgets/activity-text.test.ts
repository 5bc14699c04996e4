import { afterEach, describe, expect, it } from 'vitest';
import type { LocaleCode } from '$lib/i18n/locales';
import { i18n } from '$lib/i18n/i18n.svelte';
import type { ActivityEntry } from '$lib/stores/activity.svelte';
import {
  DAY_MS,
  activityText,
  backupOf,
  dayGroups,
  listParts,
  relativeTime,
  startOfDay,
  targetGroups
} from './activity-text';

const labels: Record<string, string> = { claudeCode: 'Claude Code', codex: 'Codex' };
const toolLabel = (id: string) => labels[id] ?? id;
const entry = (fields: Partial<ActivityEntry>): ActivityEntry => ({
  id: 'id',
  ts: '2025-06-01T12:00:00.000Z',
  action: 'uninstall',
  outcome: 'ok',
  ...fields
});

describe('activityText', () => {
  it.each<[string, Partial<ActivityEntry>, string]>([
    [
      'a removal from a project',
      {
        agentSlug: 'fe',
        agentName: 'Frontend Developer',
        tool: 'claudeCode',
        scope: 'project',
        projectPath: '/home/u/site/'
      },
      'Removed Frontend Developer → Claude Code · site'
    ],
    [
      'an update without a name',
      { action: 'update', agentSlug: 'fe', tool: 'codex', scope: 'user' },
      'Updated fe → Codex'
    ],
    ['an adoption of nothing named', { action: 'track' }, 'Tracked'],
    ['an install with an unknown tool', { action: 'install', agentName: 'X', tool: 'aider' }, 'Installed X → aider'],
    [
      'a project path without the project scope',
      { agentName: 'X', tool: 'codex', scope: 'user', projectPath: '/p/site' },
      'Removed X → Codex'
    ],
    ['a removal that names no tool, by its action alone', { agentName: 'X', scope: 'user' }, 'Removed'],
    [
      'a switch',
      { action: 'switch', tool: 'codex', scope: 'user', detail: 'added as default target' },
      'Codex · added as default target'
    ],
    ['a switch without tool or detail', { action: 'switch' }, 'Default target changed'],
    ['a bulk run', { action: 'bulk', detail: 'Installed 3 agents, 2 failed' }, 'Installed 3 agents, 2 failed'],
    ['a sync without detail', { action: 'sync' }, 'Synced'],
    ['a bulk run without detail', { action: 'bulk' }, 'Bulk'],
    [
      'a failed run, by its summary line alone',
      { action: 'bulk', detail: 'Installed 1 agent, 1 failed\nX → Codex: disk full' },
      'Installed 1 agent, 1 failed'
    ],
    [
      'a restore into a project',
      { action: 'restore', agentName: 'X', tool: 'codex', scope: 'project', projectPath: '/p/site' },
      'Restored X → Codex · site'
    ]
  ])('reads %s', (_label, fields, text) => {
    expect(activityText(entry(fields), toolLabel)).toBe(text);
  });
});

describe('activityText in other languages', () => {
  const removal = {
    agentSlug: 'fe',
    agentName: 'Frontend Developer',
    tool: 'claudeCode',
    scope: 'project',
    projectPath: '/home/u/site'
  } as const;
  afterEach(() => i18n.setLocale('en'));

  // Each language orders the action, the agent, the tool and the place its own way.
  it.each<[LocaleCode, Partial<ActivityEntry>, string]>([
    ['de', removal, 'Frontend Developer aus Claude Code entfernt · site'],
    [
      'de',
      { action: 'install', agentName: 'Backend Architect', tool: 'codex' },
      'Backend Architect in Codex installiert'
    ],
    ['es', { ...removal, action: 'update', scope: 'user' }, 'Se actualizó Frontend Developer en Claude Code'],
    ['ja', removal, 'Frontend Developer を Claude Code（site）からアンインストールしました'],
    ['ko', { action: 'restore', agentName: 'Ada', tool: 'codex' }, 'Codex의 Ada을(를) 복원했습니다'],
    [
      'ru',
      { action: 'install', agentName: 'Backend Architect', tool: 'codex' },
      'Установлено в Codex: Backend Architect'
    ]
  ])('%s: %j', async (code, fields, text) => {
    await i18n.setLocale(code);
    expect(activityText(entry(fields), toolLabel)).toBe(text);
  });
});

describe('what a run touched', () => {
  const target = (slug: string, tool: string, projectPath: string | null) =>
    ({ slug, tool, projectPath, outcome: 'ok' }) as const;

  it('groups the installs by tool and place in the order the run met them', () => {
    const groups = targetGroups(
      [
        target('a', 'codex', '/p/site/'),
        target('b', 'claudeCode', null),
        target('c', 'codex', '/p/site/'),
        target('d', 'codex', null)
      ],
      toolLabel
    );
    expect(groups.map((group) => [group.label, group.targets.map((t) => t.slug)])).toEqual([
      ['Codex · site', ['a', 'c']],
      ['Claude Code · Global', ['b']],
      ['Codex · Global', ['d']]
    ]);
  });

  it.each([
    ['en', 'A, B, C'],
    ['ja', 'A、B、C'],
    ['de', 'A, B und C']
  ])('lists names the way %s does', (locale, text) => {
    const parts = listParts(['A', 'B', 'C'], locale);
    expect(parts.map((part) => part.name)).toEqual(['A', 'B', 'C']);
    expect(parts.map((part) => part.before + part.name).join('')).toBe(text);
  });

  it.each([
    ['reviewer.md.2025-03-01T12-34-56.500+00-00.bak', 'reviewer.md'],
    ['reviewer.md.2025-03-01T12-34-56.500+00-00-1.2.bak', 'reviewer.md'],
    ['SKILL.md.2025-03-01T12-34-56+00-00.bak', 'SKILL.md'],
    ['odd.bak', 'odd'],
    ['.bak', '.bak']
  ])('names the file a copy %s was made of', (name, file) => {
    expect(backupOf(name)).toBe(file);
  });
});

describe('relativeTime', () => {
  const now = Date.parse('2025-06-01T12:00:00.000Z');
  const ago = (ms: number) => new Date(now - ms).toISOString();
  it.each([
    ['30 s', 30_000, 'just now'],
    ['a moment in the future', -5_000, 'just now'],
    ['44.9 s', 44_900, 'just now'],
    ['45 s', 45_000, '0m'],
    ['59 min', 59 * 60_000, '59m'],
    ['90 min', 90 * 60_000, '1h'],
    ['23 h 59 min', (23 * 60 + 59) * 60_000, '23h']
  ])('%s ago reads %j', (_label, ms, text) => {
    expect(relativeTime(ago(ms), { now, timeZone: 'UTC' })).toBe(text);
  });

  it.each([
    ['de', 5 * 60_000, '5 Min.'],
    ['ja', 3 * 3_600_000, '3時間前'],
    ['ru', 22 * 60_000, '22 мин']
  ] as const)('reads in %s: %i ms ago is %j', async (code, ms, text) => {
    await i18n.setLocale(code);
    try {
      expect(relativeTime(ago(ms), { now, timeZone: 'UTC' })).toBe(text);
    } finally {
      await i18n.setLocale('en');
    }
  });

  it('gives the time of day from 24 hours on', () => {
    const text = relativeTime(ago(25 * 3_600_000), { now, timeZone: 'UTC' });
    expect(text).toBe(
      new Date(now - 25 * 3_600_000).toLocaleTimeString(undefined, {
        hour: 'numeric',
        minute: '2-digit',
        timeZone: 'UTC'
      })
    );
    expect(text).toMatch(/11:00/);
  });
});

describe('day groups', () => {
  const berlin = 'Europe/Berlin';
  it('finds local midnight on both sides of a change of daylight-saving time', () => {
    // 30 March 2025: Berlin goes from UTC+1 to UTC+2 at 02:00.
    expect(startOfDay(Date.parse('2025-03-30T10:00:00Z'), berlin)).toBe(Date.parse('2025-03-29T23:00:00Z'));
    expect(startOfDay(Date.parse('2025-03-31T10:00:00Z'), berlin)).toBe(Date.parse('2025-03-30T22:00:00Z'));
    expect(startOfDay(Date.parse('2025-03-29T23:00:00Z'), berlin)).toBe(Date.parse('2025-03-29T23:00:00Z'));
    expect(startOfDay(Date.parse('2025-03-29T22:59:59.999Z'), berlin)).toBe(Date.parse('2025-03-28T23:00:00Z'));
  });

  it('labels today and yesterday, and an older day by its date', () => {
    const clock = { now: Date.parse('2025-06-04T09:00:00Z'), timeZone: berlin };
    const groups = dayGroups(
      [
        entry({ id: '1', ts: '2025-06-04T08:00:00Z' }),
        entry({ id: '2', ts: '2025-06-03T22:01:00Z' }),
        entry({ id: '2b', ts: '2025-06-03T21:59:00Z' }),
        entry({ id: '3', ts: '2025-06-03T10:00:00Z' }),
        entry({ id: '4', ts: '2025-06-02T10:00:00Z' })
      ],
      clock
    );
    expect(groups.map((g) => [g.label, g.entries.map((e) => e.id)])).toEqual([
      ['Today', ['1', '2']],
      ['Yesterday', ['2b', '3']],
      [
        new Date(Date.parse('2025-06-01T22:00:00Z')).toLocaleDateString(undefined, {
          weekday: 'short',
          month: 'short',
          day: 'numeric',
          timeZone: berlin
        }),
        ['4']
      ]
    ]);
  });

  it('shows the date, not Yesterday, above the day before a change of daylight-saving time', () => {
    // On 31 March the day before began 23 hours earlier, not 24.
    const clock = { now: Date.parse('2025-03-31T10:00:00Z'), timeZone: berlin };
    const [today, before] = dayGroups(
      [entry({ id: 't', ts: '2025-03-31T09:00:00Z' }), entry({ id: 'y', ts: '2025-03-30T10:00:00Z' })],
      clock
    );
    expect(today.label).toBe('Today');
    expect(before.key).toBe(today.key - DAY_MS + 3_600_000);
    expect(before.label).not.toBe('Yesterday');
    expect(before.label).toMatch(/30/);
  });

  it('gives a day a second group when the entries are out of time order', () => {
    const clock = { now: Date.parse('2025-06-04T09:00:00Z'), timeZone: 'UTC' };
    const groups = dayGroups(
      [
        entry({ ts: '2025-06-04T08:00:00Z' }),
        entry({ ts: '2025-06-03T08:00:00Z' }),
        entry({ ts: '2025-06-04T07:00:00Z' })
      ],
      clock
    );
    expect(groups.map((g) => g.label)).toEqual(['Today', 'Yesterday', 'Today']);
  });
});
