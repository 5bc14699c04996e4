import { beforeEach, describe, expect, it } from 'vitest';
import { settle, useFakeShell } from '$lib/bridge/testing';
import type { FakeShell } from '$lib/bridge/fake';
import { InstallStore } from './install.svelte';
import { ProjectsRegistry, folderLabel } from './projects.svelte';
import { STORAGE_KEYS } from '$lib/base/storage-keys';

const row = (slug: string, projectPath: string | null, state = 'current', tool = 'claudeCode') => ({
  slug,
  name: slug,
  tool,
  scope: projectPath ? 'project' : 'user',
  projectPath,
  dest: '/x',
  state,
  updateKind: null,
  tracked: true
});

let fake: FakeShell;
let installs: InstallStore;
beforeEach(() => {
  localStorage.clear();
  fake = useFakeShell({ replies: { installs_reconcile: { value: [] } } });
  installs = new InstallStore();
});

describe('folderLabel', () => {
  it.each([
    ['/home/u/code/site', 'site'],
    ['/home/u/code/site/', 'site'],
    ['C:\\Users\\u\\site', 'site'],
    ['C:\\Users\\u\\site\\\\', 'site'],
    ['/', '/'],
    ['', ''],
    ['relative', 'relative']
  ])('%j gives %j', (path, label) => {
    expect(folderLabel(path)).toBe(label);
  });
});

describe('projects registry', () => {
  it.each([
    ['a stored value that is not an array', '{"a":1}', []],
    ['a number beside a path', '[7,"/p/a"]', ['/p/a']],
    ['text that is not JSON', 'not json', []],
    ['a repeated path', '["/p/a","/p/a"]', ['/p/a']]
  ])('reads %s', async (_label, stored, registered) => {
    localStorage.setItem(STORAGE_KEYS.projects, stored);
    const registry = new ProjectsRegistry(installs);
    await registry.refresh();
    expect(registry.registered).toEqual(registered);
    // Nothing is written back on reading.
    expect(localStorage.getItem(STORAGE_KEYS.projects)).toBe(stored);
  });

  it('keeps one entry per exact text and sends the folders with the next reconcile', async () => {
    const registry = new ProjectsRegistry(installs);
    await registry.refresh();
    registry.register('/p/a');
    registry.register('/p/a');
    registry.register('/p/a/');
    expect(JSON.parse(localStorage.getItem(STORAGE_KEYS.projects)!)).toEqual(['/p/a', '/p/a/']);
    await registry.refresh();
    const sent = fake.calls.filter((c) => c.name === 'installs_reconcile').map((c) => c.args.projectRoots);
    expect(sent).toEqual([[], ['/p/a', '/p/a/']]);
  });

  it('scans a folder registered while a reconcile was under way at the next refresh', async () => {
    fake.script('installs_reconcile', [{ hold: true }, { value: [row('one', '/p/new')] }]);
    const registry = new ProjectsRegistry(installs);
    const early = registry.refresh();
    await settle();
    registry.register('/p/new');
    const after = registry.refresh();
    fake.release('installs_reconcile', { value: [] });
    await Promise.all([early, after]);
    const sent = fake.calls.filter((c) => c.name === 'installs_reconcile').map((c) => c.args.projectRoots);
    expect(sent).toEqual([[], ['/p/new']]);
    expect(registry.list).toEqual([{ path: '/p/new', label: 'new', installedCount: 1 }]);
  });

  it('lists registered folders and the folders installs name, counting distinct live agents', async () => {
    fake.script('installs_reconcile', {
      value: [
        row('one', '/w/site'),
        row('one', '/w/site', 'current', 'codex'),
        row('two', '/w/site', 'foreign'),
        row('gone', '/w/site', 'removed'),
        row('three', '/other/site'),
        row('user-wide', null)
      ]
    });
    const registry = new ProjectsRegistry(installs);
    registry.register('/z/empty');
    registry.register('/w/site');
    await registry.refresh();
    expect(registry.list).toEqual([
      { path: '/z/empty', label: 'empty', installedCount: 0 },
      { path: '/w/site', label: 'site', installedCount: 2 },
      { path: '/other/site', label: 'site', installedCount: 1 }
    ]);
    // Unregistered while it still holds installs: still listed.
    registry.unregister('/w/site');
    expect(registry.list.map((p) => p.path)).toEqual(['/z/empty', '/w/site', '/other/site']);
  });

  it('registers the first folder of a list from the picker, and nothing when cancelled', async () => {
    const registry = new ProjectsRegistry(installs);
    fake.script('shell:dialog.open', [{ value: ['/p/one', '/p/two'] }, { value: null }]);
    await expect(registry.addViaPicker()).resolves.toBe('/p/one');
    await expect(registry.addViaPicker()).resolves.toBeNull();
    await settle();
    expect(registry.registered).toEqual(['/p/one']);
    expect(fake.calls[0].args).toEqual({ directory: true, title: 'Choose a project folder' });
  });
});
