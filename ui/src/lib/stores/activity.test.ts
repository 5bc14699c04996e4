import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ACTIVITY_KEY, ActivityLog, entryBackups, entryTargets, type ActivityEntry } from './activity.svelte';

beforeEach(() => {
  localStorage.clear();
  vi.useFakeTimers();
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  vi.clearAllTimers();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const entry = (n: number) => ({ action: 'bulk' as const, outcome: 'ok' as const, detail: `run ${n}` });

describe('activity log', () => {
  it('keeps the newest 500 entries, newest first, with fresh ids and times', () => {
    const log = new ActivityLog();
    for (let i = 0; i < 501; i++) log.log(entry(i));
    expect(log.entries).toHaveLength(500);
    expect(log.entries[0].detail).toBe('run 500');
    expect(log.entries.at(-1)?.detail).toBe('run 1');
    expect(log.entries[0].id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(log.entries[0].ts).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  });

  it('saves a burst once, 400 ms after the last entry', () => {
    const log = new ActivityLog();
    const setItem = vi.spyOn(localStorage, 'setItem');
    for (let i = 0; i < 10; i++) {
      if (i > 0) vi.advanceTimersByTime(10);
      log.log(entry(i));
    }
    vi.advanceTimersByTime(399);
    expect(setItem).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(setItem).toHaveBeenCalledTimes(1);
    const stored = JSON.parse(localStorage.getItem(ACTIVITY_KEY)!);
    expect(stored.v).toBe(2);
    expect(stored.entries).toHaveLength(10);
    expect(localStorage.getItem(ACTIVITY_KEY)).not.toMatch(/\n|": |, "/);
  });

  it('clears at once; a pending save then writes the empty list again', () => {
    const log = new ActivityLog();
    log.log(entry(1));
    log.clear();
    expect(JSON.parse(localStorage.getItem(ACTIVITY_KEY)!).entries).toEqual([]);
    vi.advanceTimersByTime(400);
    expect(JSON.parse(localStorage.getItem(ACTIVITY_KEY)!).entries).toEqual([]);
  });

  it('restores what it stored, as stored, and caps only on the next save', () => {
    const many = Array.from({ length: 800 }, (_, i) => ({ id: `${i}`, ts: 't', action: 'bulk', outcome: 'ok' }));
    localStorage.setItem(ACTIVITY_KEY, JSON.stringify({ v: 2, entries: many }));
    const log = new ActivityLog();
    log.hydrate();
    expect(log.entries).toHaveLength(800);
    log.persistNow();
    expect(JSON.parse(localStorage.getItem(ACTIVITY_KEY)!).entries).toHaveLength(500);
  });

  it('ignores another shape and keeps its text; removes text that is not JSON', () => {
    localStorage.setItem(ACTIVITY_KEY, JSON.stringify({ v: 1, entries: [] }));
    const log = new ActivityLog();
    log.hydrate();
    expect(log.entries).toEqual([]);
    expect(localStorage.getItem(ACTIVITY_KEY)).not.toBeNull();
    expect(console.warn).toHaveBeenCalledWith('[activity] hydrate: persisted entry has unexpected shape; ignoring');

    localStorage.setItem(ACTIVITY_KEY, '{oops');
    const again = new ActivityLog();
    again.hydrate();
    expect(localStorage.getItem(ACTIVITY_KEY)).toBeNull();
    expect(vi.mocked(console.warn).mock.calls.at(-1)?.[0]).toMatch(/^\[activity\] hydrate failed \(corrupt entry\): /);
  });

  it('hydrates only once per page life', () => {
    const log = new ActivityLog();
    log.hydrate();
    localStorage.setItem(ACTIVITY_KEY, JSON.stringify({ v: 2, entries: [{ id: '1' }] }));
    log.hydrate();
    expect(log.entries).toEqual([]);
  });

  it('keeps the list in memory when a save fails', () => {
    const log = new ActivityLog();
    vi.spyOn(localStorage, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    log.log(entry(1));
    vi.advanceTimersByTime(400);
    expect(log.entries).toHaveLength(1);
    expect(console.warn).toHaveBeenCalledWith('[activity] persistNow failed (entries=1): quota');
  });
});

describe('what an entry touched and kept', () => {
  const stored = (fields: Partial<ActivityEntry>): ActivityEntry => ({
    id: '1',
    ts: '2025-06-01T12:00:00.000Z',
    action: 'update',
    outcome: 'ok',
    ...fields
  });
  const single = { agentSlug: 'a', agentName: 'A', tool: 'codex', scope: 'project' as const, projectPath: '/p' };

  it('reads the copies an earlier version named only in the detail of a single action', () => {
    expect(entryBackups(stored({ ...single, detail: '/d/backups/a.toml.1.bak\n/d/backups/a.toml.2.bak' }))).toEqual([
      { path: '/d/backups/a.toml.1.bak', slug: 'a', tool: 'codex', projectPath: '/p' },
      { path: '/d/backups/a.toml.2.bak', slug: 'a', tool: 'codex', projectPath: '/p' }
    ]);
    // A failure's detail is its reason; a run's is its summary; a switch names no install.
    expect(entryBackups(stored({ ...single, outcome: 'error', detail: '/x.bak' }))).toEqual([]);
    expect(entryBackups(stored({ action: 'bulk', detail: '/x.bak' }))).toEqual([]);
    expect(entryBackups(stored({ ...single, action: 'switch', detail: '/x.bak' }))).toEqual([]);
    // The list of a newer entry wins.
    expect(entryBackups(stored({ ...single, detail: '/old.bak', backups: [] }))).toEqual([]);
  });

  it('answers a single action’s own install as what it touched', () => {
    expect(entryTargets(stored(single))).toEqual([
      { slug: 'a', name: 'A', tool: 'codex', projectPath: '/p', outcome: 'ok' }
    ]);
    expect(entryTargets(stored({ action: 'bulk', detail: 'Installed 2 agents' }))).toEqual([]);
  });
});
