import { beforeEach, describe, expect, it, vi } from 'vitest';
import { settle } from '$lib/bridge/testing';
import type { FakeShell } from '$lib/bridge/fake';
import { ACTIVITY_TARGETS_CAP, ActivityLog } from './activity.svelte';
import { CorpusStore } from './corpus.svelte';
import { InstallStore, isNotInCatalog, RESCAN_SOON_MS } from './install.svelte';
import { STORAGE_KEYS } from '$lib/base/storage-keys';
import { journalledInstallStore } from './testing';
import { catalogAgent, installedRow } from '../../../tests/fixtures/records';
import { BackEndHome } from '../../../tests/fixtures/back-end';

let fake: FakeShell;
let activity: ActivityLog;
let store: InstallStore;

beforeEach(() => {
  vi.spyOn(console, 'info').mockImplementation(() => {});
  ({ fake, activity, store } = journalledInstallStore({
    installs_reconcile: { value: [installedRow({ slug: 'a' })] }
  }));
});

const sent = (name: string) => fake.calls.filter((c) => c.name === name);

describe('reconcile', () => {
  it('joins the one under way and sends the registered project folders', async () => {
    localStorage.setItem(STORAGE_KEYS.projects, JSON.stringify(['/p/one', 7, '/p/two']));
    await Promise.all([store.reconcile(), store.reconcile()]);
    expect(sent('installs_reconcile')).toHaveLength(1);
    expect(sent('installs_reconcile')[0].args).toEqual({ projectRoots: ['/p/one', '/p/two'] });
    localStorage.setItem(STORAGE_KEYS.projects, 'not json');
    await store.reconcile();
    expect(sent('installs_reconcile')[1].args).toEqual({ projectRoots: [] });
  });

  it('runs once more after a stale one when a change finished while it ran', async () => {
    fake.script('installs_reconcile', [{ hold: true }, { value: [installedRow({ slug: 'a', state: 'removed' })] }]);
    const early = store.reconcile();
    await settle();
    const change = store.uninstall('a', 'claudeCode');
    await settle();
    // The uninstall has answered; its reconcile must not reuse the one sent before it.
    fake.release('installs_reconcile', { value: [installedRow({ slug: 'a' })] });
    await Promise.all([early, change]);
    expect(sent('installs_reconcile')).toHaveLength(2);
    expect(store.installed[0].state).toBe('removed');
  });

  it('rescans after the reconcile under way, and callers during it share that one', async () => {
    // The file was edited on disk after the first reconcile was sent.
    fake.script('installs_reconcile', [{ hold: true }, { value: [installedRow({ slug: 'a', state: 'modified' })] }]);
    const early = store.reconcile();
    await settle();
    const rescans = [store.rescan(), store.rescan()];
    // Joining does not overtake the rescan: it shows what the rescan found.
    const joined = store.reconcile();
    fake.release('installs_reconcile', { value: [installedRow({ slug: 'a' })] });
    await Promise.all([early, ...rescans, joined]);
    expect(sent('installs_reconcile')).toHaveLength(2);
    expect(store.installed[0].state).toBe('modified');
  });

  it('rescans once the views stop asking, one rescan for asks close together', async () => {
    vi.useFakeTimers();
    try {
      store.rescanSoon();
      vi.advanceTimersByTime(RESCAN_SOON_MS - 1);
      store.rescanSoon();
      vi.advanceTimersByTime(RESCAN_SOON_MS - 1);
      expect(sent('installs_reconcile')).toHaveLength(0);
      vi.advanceTimersByTime(1);
      expect(sent('installs_reconcile')).toHaveLength(1);
      // A later ask is a rescan of its own, even while the first one still runs.
      store.rescanSoon();
      vi.advanceTimersByTime(RESCAN_SOON_MS);
      await vi.runAllTimersAsync();
      expect(sent('installs_reconcile')).toHaveLength(2);
    } finally {
      vi.useRealTimers();
    }
  });

  it('keeps the previous rows when it fails', async () => {
    await store.reconcile();
    fake.script('installs_reconcile', { error: { code: 'io', message: 'x' } });
    await store.reconcile();
    expect(store.installed).toHaveLength(1);
  });
});

describe('tools and versions', () => {
  const info = (tool: string) => ({ tool, detected: true });
  it.each([
    {
      command: 'tools_list',
      older: [info('old')],
      newer: [info('new')],
      load: (s: InstallStore) => s.loadTools(),
      shown: (s: InstallStore): unknown => s.tools,
      expected: [info('new')]
    },
    {
      command: 'tool_versions',
      older: [{ tool: 'codex', version: '1.0' }],
      newer: [{ tool: 'codex', version: '2.0' }],
      load: (s: InstallStore) => s.loadVersions(),
      shown: (s: InstallStore): unknown => s.versions.codex,
      expected: '2.0'
    }
  ])('an older $command answer that comes last does not replace a newer one', async (c) => {
    fake.script(c.command, [{ hold: true }, { value: c.newer }]);
    const first = c.load(store);
    await settle();
    await c.load(store);
    fake.release(c.command, { value: c.older });
    await first;
    expect(c.shown(store)).toEqual(c.expected);
  });

  it('an older tools answer that comes first is shown until the newer one arrives', async () => {
    fake.script('tools_list', [{ value: [info('old')] }, { hold: true }]);
    const first = store.loadTools();
    const second = store.loadTools();
    await first;
    expect(store.tools).toEqual([info('old')]);
    fake.release('tools_list', { error: { code: 'io', message: 'x' } });
    await second;
    expect(store.tools).toEqual([]);
  });
});

describe('default targets', () => {
  it.each([
    [JSON.stringify(['aider', 'codex', 'nope']), ['codex']],
    ['[]', ['claudeCode']],
    ['{bad', ['claudeCode']],
    [null, ['claudeCode']]
  ])('stored %j loads as %j', (stored, expected) => {
    if (stored !== null) localStorage.setItem(STORAGE_KEYS.installSelection, stored);
    store.loadSelection();
    expect(store.selectedTools).toEqual(expected);
  });

  it('toggles a target on and off, stores it and journals both', () => {
    store.loadSelection();
    store.toggleSelected('codex');
    expect(JSON.parse(localStorage.getItem(STORAGE_KEYS.installSelection)!)).toEqual(['claudeCode', 'codex']);
    store.toggleSelected('codex');
    expect(store.selectedTools).toEqual(['claudeCode']);
    // What happened, not a text: the line is written in the language it is read in.
    expect(activity.entries.map((e) => [e.event, e.detail])).toEqual([
      [{ kind: 'defaultTarget', added: false }, undefined],
      [{ kind: 'defaultTarget', added: true }, undefined]
    ]);
    expect(activity.entries[0]).toMatchObject({ action: 'switch', tool: 'codex', scope: 'user', outcome: 'ok' });
  });
});

describe('operations', () => {
  it('counts a bulk run and journals one summary', async () => {
    fake.script('install_agent', [
      { value: {} },
      { error: 'x' },
      { value: {} },
      { error: { code: 'io', message: 'm' } },
      { value: {} }
    ]);
    const items = ['a', 'b', 'c', 'd', 'e'].map((slug) => ({ slug, tool: 'claudeCode', projectPath: null }));
    await expect(store.bulk('install', items)).resolves.toEqual({
      ok: 3,
      fail: 2,
      failures: [
        { item: items[1], reason: 'x' },
        { item: items[3], reason: 'I/O error: m' }
      ],
      backups: []
    });
    expect(sent('install_agent').map((c) => c.args.slug)).toEqual(['a', 'b', 'c', 'd', 'e']);
    expect(sent('installs_reconcile')).toHaveLength(1);
    expect(activity.entries).toHaveLength(1);
    // The journal keeps the counts, and with each failed item why it failed.
    expect(activity.entries[0]).toMatchObject({
      action: 'bulk',
      outcome: 'error',
      event: { kind: 'run', run: 'install', agents: 3, installs: 3, failed: 2 }
    });
    expect(activity.entries[0].detail).toBeUndefined();
    expect(activity.entries[0].targets).toEqual([
      { slug: 'a', tool: 'claudeCode', projectPath: null, outcome: 'ok' },
      { slug: 'b', tool: 'claudeCode', projectPath: null, outcome: 'error', reason: 'x' },
      { slug: 'c', tool: 'claudeCode', projectPath: null, outcome: 'ok' },
      { slug: 'd', tool: 'claudeCode', projectPath: null, outcome: 'error', reason: 'I/O error: m' },
      { slug: 'e', tool: 'claudeCode', projectPath: null, outcome: 'ok' }
    ]);
    expect(activity.entries[0].targetCount).toBeUndefined();
  });

  it('keeps the first installs of a long run in its journal entry, with their number', async () => {
    fake.script('install_agent', { value: {} });
    const items = Array.from({ length: ACTIVITY_TARGETS_CAP + 3 }, (_, n) => ({
      slug: `a${n}`,
      tool: 'codex',
      projectPath: '/p'
    }));
    await store.bulk('install', items);
    expect(activity.entries[0].targets).toHaveLength(ACTIVITY_TARGETS_CAP);
    expect(activity.entries[0].targets?.[0]).toEqual({ slug: 'a0', tool: 'codex', projectPath: '/p', outcome: 'ok' });
    expect(activity.entries[0].targetCount).toBe(ACTIVITY_TARGETS_CAP + 3);
  });

  it('journals the agents of a run, then their installs where an agent had more than one', async () => {
    const items = [
      { slug: 'a', tool: 'claudeCode', projectPath: null },
      { slug: 'a', tool: 'codex', projectPath: null },
      { slug: 'a', tool: 'claudeCode', projectPath: '/p/app' },
      { slug: 'b', tool: 'codex', projectPath: null }
    ];
    await store.bulk('uninstall', items);
    expect(activity.entries[0].event).toEqual({ kind: 'run', run: 'uninstall', agents: 2, installs: 4, failed: 0 });
    fake.script('uninstall_agent', [{ value: null }, { error: { code: 'io', message: 'busy' } }]);
    await store.bulk('uninstall', items.slice(0, 2));
    expect(activity.entries[0].event).toEqual({ kind: 'run', run: 'uninstall', agents: 1, installs: 1, failed: 1 });
  });

  it('names the project of a failed project item in the journal', async () => {
    fake.script('install_agent', { error: { code: 'io', message: 'denied' } });
    const { failures } = await store.bulk('install', [{ slug: 'a', tool: 'codex', projectPath: '/p/app' }]);
    expect(store.failureLine(failures[0])).toBe('a → Codex · /p/app: I/O error: denied');
    expect(activity.entries[0].targets).toEqual([
      { slug: 'a', tool: 'codex', projectPath: '/p/app', outcome: 'error', reason: 'I/O error: denied' }
    ]);
  });

  it('says an agent the catalog lacks is not in this catalog, not a failed file operation', async () => {
    fake.script('install_agent', [
      { error: { code: 'invalid_argument', message: 'not in this catalog: gone' } },
      { error: { code: 'invalid_argument', message: 'unknown tool: x' } }
    ]);
    const items = ['gone', 'b'].map((slug) => ({ slug, tool: 'claudeCode', projectPath: null }));
    const { failures } = await store.bulk('install', items);
    expect(failures.map((failure) => failure.reason)).toEqual([
      'Not in this catalog',
      'Invalid argument: unknown tool: x'
    ]);
    // The journal keeps the fact, to be said in the words of the moment it is read.
    expect(activity.entries[0].targets?.map(({ notInCatalog, reason }) => ({ notInCatalog, reason }))).toEqual([
      { notInCatalog: true, reason: undefined },
      { notInCatalog: undefined, reason: 'Invalid argument: unknown tool: x' }
    ]);
    expect(isNotInCatalog({ code: 'invalid_argument', message: 'not in this catalog: a' })).toBe(true);
    expect(isNotInCatalog({ code: 'io', message: 'not in this catalog: a' })).toBe(false);
  });

  // The timeout bounds the runner's starts, one per command; nothing here is timed.
  it(
    "tells the back end's own refusal of an agent the catalog lacks from its other refusals",
    { timeout: 120_000 },
    () => {
      const home = new BackEndHome();
      try {
        const unknown = { slug: 'no-such-agent', tool: 'claudeCode', projectPath: null };
        for (const command of ['install_agent', 'update_agent', 'agent_diff', 'uninstall_agent']) {
          const reply = home.run(command, unknown);
          expect(reply.ok, command).toBe(false);
          expect(isNotInCatalog(reply.value), `${command}: ${JSON.stringify(reply.value)}`).toBe(true);
        }
        const otherRefusal = home.run('tool_folder_create', { tool: 'no-such-tool' });
        expect(otherRefusal.value).toMatchObject({ code: 'invalid_argument' });
        expect(isNotInCatalog(otherRefusal.value)).toBe(false);
      } finally {
        home.remove();
      }
    }
  );

  it('creates a tool folder and reads the tools again, so that the tool shows as detected', async () => {
    fake.script('tool_folder_create', { value: '/h/.gemini/agents' });
    fake.script('tools_list', { value: [{ tool: 'geminiCli', detected: true }] });
    await expect(store.createToolFolder('geminiCli')).resolves.toBe('/h/.gemini/agents');
    expect(sent('tool_folder_create').map((c) => c.args)).toEqual([{ tool: 'geminiCli' }]);
    expect(store.tools).toEqual([{ tool: 'geminiCli', detected: true }]);
  });

  it('journals an export and its failure', async () => {
    fake.script('loadout_export', [{ value: 4 }, { error: { code: 'io', message: 'read-only' } }]);
    await expect(store.exportLoadout('/tmp/Agentfile.json')).resolves.toBe(4);
    await expect(store.exportLoadout('/ro/Agentfile.json')).rejects.toMatchObject({ code: 'io' });
    expect(activity.entries.map((entry) => [entry.outcome, entry.event, entry.detail])).toEqual([
      ['error', { kind: 'exported', path: '/ro/Agentfile.json' }, 'I/O error: read-only'],
      ['ok', { kind: 'exported', path: '/tmp/Agentfile.json', count: 4 }, undefined]
    ]);
  });

  it.each([
    { kind: 'update', command: 'update_agent' },
    { kind: 'uninstall', command: 'uninstall_agent' }
  ] as const)(
    'answers the copies of the files an $kind replaced or removed, alone and in a run',
    async ({ kind, command }) => {
      fake.script(command, [
        { value: { backups: ['/d/backups/a.md.1.bak'] } },
        { value: { backups: [] } },
        { value: null },
        { value: { backups: ['/d/backups/b.md.2.bak', 7] } }
      ]);
      await expect(store[kind]('a', 'claudeCode')).resolves.toEqual(['/d/backups/a.md.1.bak']);
      expect(activity.entries[0]).toMatchObject({ action: kind, outcome: 'ok' });
      // The copies are journalled once, in their own list.
      expect(activity.entries[0].detail).toBeUndefined();
      expect(activity.entries[0].backups).toEqual([
        { path: '/d/backups/a.md.1.bak', slug: 'a', tool: 'claudeCode', projectPath: null }
      ]);
      const items = ['a', 'b', 'c'].map((slug) => ({ slug, tool: 'claudeCode', projectPath: null }));
      await expect(store.bulk(kind, items)).resolves.toMatchObject({ ok: 3, backups: ['/d/backups/b.md.2.bak'] });
      // The run's entry keeps which install each copy belongs to, and what it touched.
      expect(activity.entries[0].backups).toEqual([
        { path: '/d/backups/b.md.2.bak', slug: 'c', tool: 'claudeCode', projectPath: null }
      ]);
      expect(activity.entries[0].targets?.map((target) => [target.slug, target.outcome])).toEqual([
        ['a', 'ok'],
        ['b', 'ok'],
        ['c', 'ok']
      ]);
    }
  );

  it('journals an update run as sync', async () => {
    await store.bulk('update', [{ slug: 'a', tool: 'claudeCode', projectPath: null }]);
    expect(activity.entries[0]).toMatchObject({
      action: 'sync',
      outcome: 'ok',
      event: { kind: 'run', run: 'update', agents: 1, installs: 1, failed: 0 }
    });
  });

  it('passes a failed update on, journals its text and clears busy', async () => {
    fake.script('update_agent', { error: { code: 'io', message: 'disk full' } });
    await expect(store.update('a', 'codex', '/p')).rejects.toMatchObject({
      code: 'io',
      fields: { code: 'io', message: 'disk full' }
    });
    expect(store.busy).toBeNull();
    expect(activity.entries[0]).toMatchObject({
      action: 'update',
      agentSlug: 'a',
      tool: 'codex',
      scope: 'project',
      projectPath: '/p',
      outcome: 'error',
      detail: 'I/O error: disk full'
    });
    expect(sent('installs_reconcile')).toHaveLength(0);
  });
});

describe('restoreBackup', () => {
  const backup = {
    path: '/d/backups/a.md.20250101T000000Z.bak',
    slug: 'a',
    tool: 'claudeCode',
    projectPath: null
  };

  it('sends the backup and logs a restore entry with the destination and the copy of the changed file', async () => {
    fake.script('backup_restore', {
      value: { restored: true, dest: '/h/.claude/agents/a.md', destChanged: true, backups: ['/d/backups/a.md.2.bak'] }
    });
    const answer = await store.restoreBackup(backup, true);
    expect(answer.restored).toBe(true);
    expect(sent('backup_restore')[0].args).toEqual({
      backupPath: backup.path,
      slug: 'a',
      tool: 'claudeCode',
      projectPath: null,
      confirmChanged: true
    });
    expect(sent('installs_reconcile')).toHaveLength(1);
    expect(activity.entries[0]).toMatchObject({
      action: 'restore',
      agentSlug: 'a',
      tool: 'claudeCode',
      scope: 'user',
      outcome: 'ok',
      detail: '/h/.claude/agents/a.md',
      backups: [{ path: '/d/backups/a.md.2.bak', slug: 'a', tool: 'claudeCode', projectPath: null }]
    });
  });

  it('writes nothing to the log when the back end waits for the replace question', async () => {
    fake.script('backup_restore', {
      value: { restored: false, dest: '/h/.claude/agents/a.md', destChanged: true, backups: [] }
    });
    const answer = await store.restoreBackup(backup);
    expect(answer.restored).toBe(false);
    expect(sent('backup_restore')[0].args).toMatchObject({ confirmChanged: false });
    expect(activity.entries).toHaveLength(0);
    expect(sent('installs_reconcile')).toHaveLength(0);
  });

  it('logs a refused restore as a failure and passes the error on', async () => {
    fake.script('backup_restore', { error: { code: 'invalid_argument', message: 'not in the backups folder' } });
    await expect(store.restoreBackup({ ...backup, projectPath: '/p/one' })).rejects.toBeTruthy();
    expect(activity.entries[0]).toMatchObject({
      action: 'restore',
      scope: 'project',
      projectPath: '/p/one',
      outcome: 'error'
    });
    expect(activity.entries[0].detail).toContain('not in the backups folder');
  });
});

describe('installs and the active catalog', () => {
  it('tells installs of agents the catalog lacks, and names the others as the catalog does', async () => {
    fake.script('installs_reconcile', {
      value: [
        installedRow({ slug: 'a' }),
        installedRow({ slug: 'gone', name: 'gone' }),
        installedRow({ slug: 'b', state: 'modified' })
      ]
    });
    fake.script('corpus_list', {
      value: [catalogAgent({ slug: 'a', name: 'Alpha' }), catalogAgent({ slug: 'b', name: 'Beta' })]
    });
    fake.script('corpus_categories', { value: [] });
    const corpus = new CorpusStore();
    const installs = new InstallStore(new ActivityLog(), corpus);
    await installs.reconcile();
    // Before the catalog is in, every install counts: nothing flashes as missing.
    expect(installs.catalogRows).toHaveLength(3);
    await corpus.ensureLoaded();
    expect(installs.catalogRows.map((r) => r.slug)).toEqual(['a', 'b']);
    expect(installs.inCatalog('gone')).toBe(false);
    // The back end's rows may still carry the slug as the name after a change of catalog.
    expect(installs.nameOf({ slug: 'a', name: 'a' })).toBe('Alpha');
    expect(installs.nameOf({ slug: 'gone', name: 'gone' })).toBe('gone');
  });

  it('rescans when the window gets the focus back, until stopped', async () => {
    const target = new EventTarget();
    const stop = store.rescanOnFocus(target as unknown as Window);
    target.dispatchEvent(new Event('focus'));
    await settle();
    target.dispatchEvent(new Event('focus'));
    await settle();
    stop();
    target.dispatchEvent(new Event('focus'));
    await settle();
    expect(fake.commandNames().filter((name) => name === 'installs_reconcile')).toHaveLength(2);
  });
});
