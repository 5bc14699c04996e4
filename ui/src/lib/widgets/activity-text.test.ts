import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FakeShell } from '$lib/bridge/fake';
import { catalog as es } from '$lib/i18n/es';
import type { ActivityLog } from '$lib/stores/activity.svelte';
import type { InstallStore } from '$lib/stores/install.svelte';
import { journalledInstallStore } from '$lib/stores/testing';
import type { LocaleCode } from '$lib/i18n/locales';
import { i18n } from '$lib/i18n/i18n.svelte';
import type { ActivityEntry } from '$lib/stores/activity.svelte';
import {
  DAY_MS,
  activityDetail,
  activityText,
  backupOf,
  dayGroups,
  listParts,
  oneLine,
  relativeTime,
  startOfDay,
  targetGroups,
  targetReason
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

describe('oneLine', () => {
  const target = (slug: string, name?: string, tool = 'claudeCode') => ({
    slug,
    ...(name ? { name } : {}),
    tool,
    projectPath: null,
    outcome: 'ok' as const
  });
  it.each<[string, Partial<ActivityEntry>, string]>([
    [
      'a run over one agent names it',
      { action: 'bulk', detail: 'Removed 1 agent', targets: [target('fe', 'Frontend Developer')] },
      'Removed 1 agent · Frontend Developer'
    ],
    [
      'one agent in two tools, named once',
      {
        action: 'bulk',
        detail: 'Installed 1 agent · 2 installs',
        targets: [target('fe', 'Frontend Developer'), target('fe', 'Frontend Developer', 'codex')]
      },
      'Installed 1 agent · 2 installs · Frontend Developer'
    ],
    [
      'an agent the catalog did not name, by its slug',
      { action: 'sync', detail: 'Updated 1 agent', targets: [target('fe')] },
      'Updated 1 agent · fe'
    ],
    [
      'two agents are left to the list',
      { action: 'bulk', detail: 'Removed 2 agents', targets: [target('fe', 'Frontend'), target('be', 'Backend')] },
      'Removed 2 agents'
    ],
    [
      'a run whose targets were cut short is not taken for one agent',
      { action: 'bulk', detail: 'Removed 60 agents', targets: [target('fe', 'Frontend')], targetCount: 60 },
      'Removed 60 agents'
    ],
    [
      'a single action names its agent already',
      { agentSlug: 'fe', agentName: 'Frontend Developer', tool: 'claudeCode', scope: 'user' },
      'Removed Frontend Developer → Claude Code'
    ]
  ])('%s', (_name, fields, text) => {
    expect(oneLine(entry(fields), toolLabel)).toBe(text);
  });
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

describe('the journal, written in one language and read in another', () => {
  let fake: FakeShell;
  let activity: ActivityLog;
  let store: InstallStore;
  beforeEach(() => {
    vi.spyOn(console, 'info').mockImplementation(() => {});
    ({ fake, activity, store } = journalledInstallStore());
  });
  afterEach(() => i18n.setLocale('en'));
  const items = (n: number, tools = ['claudeCode']) =>
    Array.from({ length: n }, (_, i) => tools.map((tool) => ({ slug: `s${i}`, tool, projectPath: null }))).flat();
  const shown = async (code: LocaleCode) => {
    await i18n.setLocale(code);
    return activity.entries.map((entry) => activityText(entry, toolLabel));
  };

  it.each([
    ['de', 'install', 1, '1 Agent installiert'],
    ['fr', 'track', 2, '2 agents suivis'],
    ['ja', 'update', 1, '1 人のエージェントを更新しました'],
    ['ru', 'uninstall', 2, 'Убрано 2 агента'],
    ['ru', 'install', 21, 'Установлен 21 агент']
  ] as const)('reads a run in %s: %s of %i', async (code, kind, n, text) => {
    await store.bulk(kind, items(n));
    expect(await shown(code)).toEqual([text]);
    // And back in English, the same entry.
    expect(await shown('en')).toEqual([activityText(activity.entries[0], toolLabel)]);
  });

  it('counts the agents of a run, then their installs, and names each failure with its reason', async () => {
    fake.script('install_agent', [
      { value: {} },
      { value: {} },
      { error: { code: 'invalid_argument', message: 'not in this catalog: s1' } },
      { error: { code: 'io', message: 'disk full' } }
    ]);
    await store.bulk('install', items(2, ['claudeCode', 'codex']));
    const [run] = activity.entries;
    expect(activityText(run, toolLabel)).toBe('Installed 1 agent · 2 installs, 2 failed');
    expect(activityDetail(run, toolLabel)).toBe(
      'Installed 1 agent · 2 installs, 2 failed\ns1 → Claude Code: Not in this catalog\ns1 → Codex: I/O error: disk full'
    );
    await i18n.setLocale('de');
    expect(activityDetail(run, toolLabel)?.split('\n')).toEqual([
      '1 Agent installiert · 2 Installationen, 2 fehlgeschlagen',
      's1 → Claude Code: Nicht in diesem Katalog',
      's1 → Codex: I/O error: disk full'
    ]);
    expect(run.targets?.map(targetReason)).toEqual([
      undefined,
      undefined,
      'Nicht in diesem Katalog',
      'I/O error: disk full'
    ]);
  });

  it('reads a default target, a forgotten project and an export in the language of the moment', async () => {
    store.toggleSelected('codex');
    fake.script('project_forget', [{ value: null }, { error: { code: 'io', message: 'locked' } }]);
    await store.forgetProject('/p/site', 'site');
    await store.forgetProject('/p/app', 'app').catch(() => {});
    fake.script('loadout_export', [{ value: 2 }, { error: { code: 'io', message: 'read-only' } }]);
    await store.exportLoadout('/tmp/Agentfile.json');
    await store.exportLoadout('/ro/Agentfile.json').catch(() => {});
    expect(await shown('en')).toEqual([
      'Export failed: I/O error: read-only',
      'Exported 2 installs to /tmp/Agentfile.json',
      'Action failed',
      'Removed project site',
      'Codex added as default target'
    ]);
    expect(activityDetail(activity.entries[2], toolLabel)).toBe('I/O error: locked');
    expect(await shown('es')).toEqual([
      'Falló la exportación: I/O error: read-only',
      'Se exportaron 2 instalaciones a /tmp/Agentfile.json',
      es['common.actionFailed'],
      es['projects.journalForgotten'].replace('{project}', 'site'),
      'Se añadió Codex como destino predeterminado'
    ]);
  });

  it('shows the text an earlier version stored, in any language', async () => {
    activity.entries = [
      entry({ action: 'bulk', outcome: 'error', detail: 'Installed 3 agents, 2 failed\nX → Codex: disk full' }),
      entry({ action: 'switch', tool: 'codex', detail: 'added as default target' }),
      entry({ action: 'bulk', detail: 'Removed project site' })
    ];
    expect(await shown('ko')).toEqual([
      'Installed 3 agents, 2 failed',
      'Codex · added as default target',
      'Removed project site'
    ]);
    expect(activityDetail(activity.entries[0], toolLabel)).toBe('Installed 3 agents, 2 failed\nX → Codex: disk full');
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
