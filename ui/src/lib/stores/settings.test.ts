import { beforeEach, describe, expect, it } from 'vitest';
import { settle, useFakeShell } from '$lib/bridge/testing';
import type { FakeShell } from '$lib/bridge/fake';
import { DEFAULT_SETTINGS, SettingsStore } from './settings.svelte';
import { BackEndHome } from '../../../tests/fixtures/back-end';

const stored = { ...DEFAULT_SETTINGS, skippedUpdateVersions: ['0.2.0'], toolPaths: { codex: '/x' } };
let fake: FakeShell;
beforeEach(() => {
  fake = useFakeShell({
    replies: {
      settings_get: { value: stored },
      settings_set: (args: any) => ({
        value: { ...args.settings, trendingTtlMinutes: Math.max(5, args.settings.trendingTtlMinutes) }
      }),
      settings_reset: { value: DEFAULT_SETTINGS }
    }
  });
});
const sets = () => fake.calls.filter((c) => c.name === 'settings_set').map((c) => c.args.settings as any);

describe('settings store', () => {
  it('enters the unreadable state on an internal error and leaves it by reset', async () => {
    fake.script('settings_get', { error: { code: 'internal', message: 'settings file is unreadable: parse x' } });
    const store = new SettingsStore();
    await store.load();
    expect(store.corruptOnDisk).toBe(true);
    expect(store.error).toBe('settings file is unreadable: parse x');
    expect(store.data).toEqual(DEFAULT_SETTINGS);
    await store.reset();
    expect(store.corruptOnDisk).toBe(false);
  });

  it('records the bare code of other back-end errors and keeps data empty', async () => {
    fake.script('settings_get', { error: { code: 'io', message: 'm' } });
    const store = new SettingsStore();
    await store.load();
    expect(store.error).toBe('io');
    expect(store.data).toBeNull();
    expect(store.effective.paranoidMode).toBe(false);
    await store.save({ paranoidMode: true });
    expect(sets()[0]).toEqual({ ...DEFAULT_SETTINGS, paranoidMode: true });
    expect(sets()[0]).not.toHaveProperty('skippedUpdateVersions');
  });

  it('shows a change at once, takes the stored record, and rolls back a failure', async () => {
    const store = new SettingsStore();
    await store.load();
    const saving = store.save({ paranoidMode: true, trendingTtlMinutes: 1 });
    expect(store.data?.paranoidMode).toBe(true);
    await saving;
    expect(store.data?.trendingTtlMinutes).toBe(5);
    expect(sets()[0].toolPaths).toEqual({ codex: '/x' });

    fake.script('settings_set', { error: { code: 'invalid_argument', message: 'too big' } });
    await store.save({ githubEnabled: true });
    expect(store.data?.githubEnabled).toBe(false);
    expect(store.data?.paranoidMode).toBe(true);
    expect(store.error).toBe('too big');
  });

  it('sends one save at a time, each built on the record confirmed before it', async () => {
    fake.script('settings_set', [{ hold: true }, { hold: true }]);
    const store = new SettingsStore();
    await store.load();
    const first = store.save({ paranoidMode: true });
    const second = store.save({ updateAutoCheck: true });
    await settle();
    expect(fake.held()).toEqual(['settings_set']);
    expect(store.data).toMatchObject({ paranoidMode: true, updateAutoCheck: true });
    // The first is refused: the second must not carry its change.
    fake.release('settings_set', { error: { code: 'io', message: 'x' } });
    await first;
    await settle();
    expect(sets()).toHaveLength(2);
    expect(sets()[1]).toMatchObject({ paranoidMode: false, updateAutoCheck: true });
    fake.release('settings_set', { value: sets()[1] });
    await second;
    expect(store.data).toMatchObject({ paranoidMode: false, updateAutoCheck: true });
    expect(store.loading).toBe(false);
  });

  it('builds a save asked for during the first read on the stored record, which the read cannot undo', async () => {
    fake.script('settings_get', { hold: true });
    const store = new SettingsStore();
    const load = store.load();
    const save = store.save({ paranoidMode: true });
    await settle();
    expect(fake.commandNames()).toEqual(['settings_get']);
    fake.release('settings_get', { value: stored });
    await Promise.all([load, save]);
    expect(sets()[0]).toEqual({ ...stored, paranoidMode: true });
    expect(store.data).toEqual({ ...stored, paranoidMode: true });
    expect(store.loading).toBe(false);
  });

  it('puts a reset in the same line as the saves around it', async () => {
    fake.script('settings_set', [{ hold: true }, (args: any) => ({ value: args.settings })]);
    const store = new SettingsStore();
    await store.load();
    const before = store.save({ paranoidMode: true });
    const reset = store.reset();
    const after = store.save({ githubEnabled: true });
    await settle();
    // Nothing overtakes the held save: a second write now could land on disk first.
    expect(fake.commandNames().slice(1)).toEqual(['settings_set']);
    fake.release('settings_set', { value: { ...stored, paranoidMode: true } });
    await Promise.all([before, reset, after]);
    expect(fake.commandNames().slice(1)).toEqual(['settings_set', 'settings_reset', 'settings_set']);
    expect(sets()[1]).toMatchObject({ paranoidMode: false, githubEnabled: true });
    expect(store.data).toMatchObject({ paranoidMode: false, githubEnabled: true });
    expect(store.loading).toBe(false);
  });

  it('changes the stored record in one step of the chain, so a queued save keeps both changes', async () => {
    // A back end that keeps what it is sent; the first save's answer is held.
    let disk: any = { ...stored };
    fake.script('settings_get', () => ({ value: disk }));
    fake.script('settings_set', [{ hold: true }, (args: any) => ({ value: (disk = args.settings) })]);
    const store = new SettingsStore();
    await store.load();
    const save = store.save({ paranoidMode: true });
    const location = store.update((record) => ({ ...record, toolPaths: { ...record.toolPaths, qwen: '/q' } }));
    const later = store.save({ githubEnabled: true });
    await settle();
    // The location step has not read the settings yet: its read would miss the held save.
    expect(fake.commandNames()).toEqual(['settings_get', 'settings_set']);
    disk = sets()[0];
    fake.release('settings_set', { value: disk });
    await Promise.all([save, location, later]);
    expect(fake.commandNames()).toEqual([
      'settings_get',
      'settings_set',
      'settings_get',
      'settings_set',
      'settings_set'
    ]);
    expect(sets()[1]).toMatchObject({ paranoidMode: true, toolPaths: { codex: '/x', qwen: '/q' } });
    expect(disk).toMatchObject({ paranoidMode: true, githubEnabled: true, toolPaths: { codex: '/x', qwen: '/q' } });
    expect(store.data).toEqual(disk);
    expect(store.loading).toBe(false);
  });

  it('passes a failed step on and lets the next save run', async () => {
    fake.script('settings_get', [{ value: stored }, { error: { code: 'io', message: 'gone' } }]);
    const store = new SettingsStore();
    await store.load();
    await expect(store.update((record) => record)).rejects.toMatchObject({ code: 'io' });
    expect(store.error).toBeNull();
    await store.save({ paranoidMode: true });
    expect(sets()).toHaveLength(1);
    expect(store.data).toMatchObject({ paranoidMode: true, toolPaths: { codex: '/x' } });
  });
});

describe('the defaults', () => {
  // The timeout bounds the runner's starts, one per command; nothing here is timed.
  it("are the back end's, but for the two members a record saved from them leaves to it", { timeout: 120_000 }, () => {
    const home = new BackEndHome();
    try {
      const reset = home.run('settings_reset');
      expect(reset.ok).toBe(true);
      const backEnd = reset.value as Record<string, unknown>;
      expect(home.run('settings_get').value).toEqual(backEnd);
      const leftOut = Object.keys(backEnd).filter((key) => !Object.hasOwn(DEFAULT_SETTINGS, key));
      expect(leftOut).toEqual(['skippedUpdateVersions', 'githubClientId']);
      expect(Object.keys(DEFAULT_SETTINGS)).toEqual(Object.keys(backEnd).filter((key) => !leftOut.includes(key)));
      expect({ ...backEnd, skippedUpdateVersions: undefined, githubClientId: undefined }).toEqual(DEFAULT_SETTINGS);
      // Saved as they stand, they are the back end's defaults, its own two included.
      expect(home.run('settings_set', { settings: DEFAULT_SETTINGS })).toEqual({ ok: true, value: backEnd });
      expect(backEnd.skippedUpdateVersions).toEqual([]);
    } finally {
      home.remove();
    }
  });
});
