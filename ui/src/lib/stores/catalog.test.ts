import { beforeEach, describe, expect, it } from 'vitest';
import { settle, useFakeShell } from '$lib/bridge/testing';
import type { FakeShell } from '$lib/bridge/fake';
import { ActivityLog } from './activity.svelte';
import { CatalogStore, sameCatalog } from './catalog.svelte';
import { CorpusStore } from './corpus.svelte';
import { InstallStore } from './install.svelte';

let fake: FakeShell;
beforeEach(() => {
  fake = useFakeShell({
    replies: {
      catalog_source_get: { value: { kind: 'managed', path: '/h/.duzoza-agents' } },
      catalog_configured: { value: false },
      catalog_status: { value: { isGit: false } },
      catalog_source_set: { value: {} },
      catalog_check_updates: {
        value: { isGit: true, behind: 0, ahead: 0, changedFiles: 0, diffstat: '', upToDate: true }
      },
      corpus_list: { value: [] },
      corpus_categories: { value: [] }
    }
  });
});

describe('catalog store', () => {
  it('takes source and configured only when both answer', async () => {
    const store = new CatalogStore(new CorpusStore());
    await store.load();
    expect(store.configured).toBe(false);
    expect(store.sourcePath).toBe('/h/.duzoza-agents');

    fake.script('catalog_source_get', { error: { code: 'io', message: 'x' } });
    const other = new CatalogStore(new CorpusStore());
    await other.load();
    expect(other.configured).toBe(true);
    expect(other.source).toEqual({ kind: 'bundled' });
    expect(other.error).toBeNull();
  });

  it('saves a clone choice, reloads the catalog and clears a stale check', async () => {
    const store = new CatalogStore(new CorpusStore());
    await store.checkUpdates();
    expect(store.updateCheck?.upToDate).toBe(true);
    await store.useClone('/h/.duzoza-agents', false);
    expect(fake.calls.find((c) => c.name === 'catalog_source_set')?.args).toEqual({
      source: { kind: 'userClone', path: '/h/.duzoza-agents', manage: false }
    });
    expect(store.source).toEqual({ kind: 'userClone', path: '/h/.duzoza-agents', manage: false });
    expect(store.configured).toBe(true);
    expect(store.updateCheck).toBeNull();
    // The installs are read again too: their states follow the catalog they are compared with.
    expect(fake.commandNames().slice(-4)).toEqual([
      'corpus_list',
      'corpus_categories',
      'installs_reconcile',
      'catalog_status'
    ]);
    expect(store.busy).toBe(false);
  });

  it('keeps a confirmed source and a fresh status over reads that answer late', async () => {
    const store = new CatalogStore(new CorpusStore());
    fake.script('catalog_source_get', { hold: true });
    fake.script('catalog_status', [{ hold: true }, { value: { isGit: true, behind: 0 } }]);
    const staleSource = store.load();
    const staleStatus = store.loadStatus();
    await settle();
    await store.useClone('/h/clone', false);
    fake.release('catalog_source_get', { value: { kind: 'bundled' } });
    fake.release('catalog_status', { error: { code: 'io', message: 'old' } });
    await Promise.all([staleSource, staleStatus]);
    expect(store.source).toEqual({ kind: 'userClone', path: '/h/clone', manage: false });
    expect(store.status).toEqual({ isGit: true, behind: 0 });
    expect(store.error).toBeNull();
  });

  it('records and passes on a refused change without reloading', async () => {
    fake.script('catalog_pull', {
      error: { code: 'invalid_argument', message: 'catalog source is read-only (manage-with-permission is off)' }
    });
    const store = new CatalogStore(new CorpusStore());
    await expect(store.pull()).rejects.toMatchObject({ code: 'invalid_argument' });
    expect(store.error).toBe('Invalid argument: catalog source is read-only (manage-with-permission is off)');
    expect(fake.commandNames()).toEqual(['catalog_pull']);
    expect(store.busy).toBe(false);
  });

  it('clears an earlier error when a detection starts', async () => {
    fake.script('catalog_detect', [
      { error: 'boom' },
      { value: { gitAvailable: true, scanned: false, candidates: [] } }
    ]);
    const store = new CatalogStore(new CorpusStore());
    await store.detect(true);
    expect(store.error).toBe('boom');
    expect(store.scanning).toBe(false);
    await store.detect();
    expect(store.error).toBeNull();
    expect(store.detection?.candidates).toEqual([]);
  });
});

describe('a fresh look at the disk', () => {
  const stores = () => {
    const corpus = new CorpusStore();
    return new CatalogStore(corpus, new InstallStore(new ActivityLog(), corpus));
  };

  it("rebuilds a folder of the user's own from the disk, then reads the installs", async () => {
    fake.script('catalog_source_get', { value: { kind: 'userClone', path: '/h/mine', manage: false } });
    fake.script('installs_reconcile', { value: [] });
    const store = stores();
    await store.load();
    await store.rescan();
    expect(fake.calls.filter((c) => c.name === 'catalog_source_set').map((c) => c.args)).toEqual([
      { source: { kind: 'userClone', path: '/h/mine', manage: false } }
    ]);
    const names = fake.commandNames();
    expect(names.indexOf('catalog_source_set')).toBeLessThan(names.indexOf('corpus_list'));
    expect(names.indexOf('corpus_list')).toBeLessThan(names.indexOf('installs_reconcile'));
  });

  it("reads only the installs for the application's own copy, and while a change runs", async () => {
    fake.script('catalog_source_get', { value: { kind: 'bundled' } });
    fake.script('installs_reconcile', { value: [] });
    const store = stores();
    await store.load();
    await store.rescan();
    store.source = { kind: 'userClone', path: '/h/mine', manage: false };
    store.busy = true;
    await store.rescan();
    expect(fake.commandNames().filter((name) => name === 'catalog_source_set')).toEqual([]);
    expect(fake.commandNames().filter((name) => name === 'installs_reconcile')).toHaveLength(2);
  });

  it('keeps the catalog shown when the folder no longer reads, and says why', async () => {
    fake.script('catalog_source_get', { value: { kind: 'userClone', path: '/h/mine', manage: false } });
    fake.script('catalog_source_set', {
      error: { code: 'invalid_argument', message: 'catalog path is not a directory: /h/mine' }
    });
    const store = stores();
    await store.load();
    await store.rescan();
    expect(store.error).toBe('Invalid argument: catalog path is not a directory: /h/mine');
    expect(fake.commandNames()).not.toContain('corpus_list');
    expect(store.busy).toBe(false);
  });

  it('answers what the chosen catalog holds', async () => {
    fake.script('catalog_source_set', { value: { version: 'v', commit: null, fetchedAt: '', count: 212 } });
    const store = stores();
    await expect(store.useClone('/h/mine', false)).resolves.toMatchObject({ count: 212 });
  });

  it.each([
    [{ kind: 'bundled' }, { kind: 'bundled' }, true],
    [{ kind: 'userClone', path: '/h/a/', manage: true }, { kind: 'userClone', path: '/h/a', manage: false }, true],
    [{ kind: 'managed', path: '/h/a' }, { kind: 'userClone', path: '/h/a', manage: false }, true],
    [{ kind: 'userClone', path: '/h/a', manage: true }, { kind: 'userClone', path: '/h/b', manage: true }, false],
    [{ kind: 'bundled' }, { kind: 'managed', path: '/h/a' }, false]
  ] as const)('tells whether two sources are one catalog (%#)', (a, b, same) => {
    expect(sameCatalog(a, b)).toBe(same);
  });
});
