import { beforeEach, describe, expect, it } from 'vitest';
import { settle, useFakeShell } from '$lib/bridge/testing';
import type { FakeShell } from '$lib/bridge/fake';
import { InstallStore } from './install.svelte';
import { ProjectsRegistry, distinctLabels, folderLabel } from './projects.svelte';
import { STORAGE_KEYS } from '$lib/base/storage-keys';
import { toasts } from '$lib/base/toasts.svelte';
import { installedRow } from '../../../tests/fixtures/records';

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
    fake.script('installs_reconcile', [
      { hold: true },
      { value: [installedRow({ slug: 'one', projectPath: '/p/new' })] }
    ]);
    const registry = new ProjectsRegistry(installs);
    const early = registry.refresh();
    await settle();
    registry.register('/p/new');
    const after = registry.refresh();
    fake.release('installs_reconcile', { value: [] });
    await Promise.all([early, after]);
    const sent = fake.calls.filter((c) => c.name === 'installs_reconcile').map((c) => c.args.projectRoots);
    expect(sent).toEqual([[], ['/p/new']]);
    expect(registry.list).toEqual([{ path: '/p/new', label: 'new', installedCount: 1, missing: false }]);
  });

  it('lists registered folders and the folders installs name, counting distinct live agents', async () => {
    fake.script('installs_reconcile', {
      value: [
        installedRow({ slug: 'one', projectPath: '/w/site' }),
        installedRow({ slug: 'one', projectPath: '/w/site', tool: 'codex' }),
        installedRow({ slug: 'two', projectPath: '/w/site', state: 'foreign' }),
        installedRow({ slug: 'gone', projectPath: '/w/site', state: 'removed' }),
        installedRow({ slug: 'three', projectPath: '/other/site' }),
        installedRow({ slug: 'user-wide' })
      ]
    });
    const registry = new ProjectsRegistry(installs);
    registry.register('/z/empty');
    registry.register('/w/site');
    await registry.refresh();
    // Two folders of one name are told apart by the folder above.
    expect(registry.list).toEqual([
      { path: '/z/empty', label: 'empty', installedCount: 0, missing: false },
      { path: '/other/site', label: 'other/site', installedCount: 1, missing: false },
      { path: '/w/site', label: 'w/site', installedCount: 2, missing: false }
    ]);
    // Unregistered while it still holds installs: still listed.
    registry.unregister('/w/site');
    expect(registry.list.map((p) => p.path)).toEqual(['/z/empty', '/other/site', '/w/site']);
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

describe('folders that exist', () => {
  it.each([
    [
      ['/a/site', '/b/site', '/c/app'],
      ['a/site', 'b/site', 'app']
    ],
    [
      ['/x/shop/site', '/y/shop/site'],
      ['x/shop/site', 'y/shop/site']
    ],
    [
      ['/srv/a', '/srv/a/'],
      ['/srv/a', '/srv/a/']
    ],
    [
      ['/a/site', '/a/b/site', '/c/b/site'],
      ['a/site', 'a/b/site', 'c/b/site']
    ],
    [
      ['C:\\w\\site', '/u/site'],
      ['w/site', 'u/site']
    ]
  ])('labels %j so that each can be told apart', (paths, labels) => {
    expect(distinctLabels(paths)).toEqual(labels);
  });

  it('marks a registered folder the back end finds missing', async () => {
    fake.script('projects_list', {
      value: [
        { path: '/p/here', label: 'here', installedCount: 0, exists: true },
        { path: '/p/gone', label: 'gone', installedCount: 0, exists: false }
      ]
    });
    const registry = new ProjectsRegistry(installs);
    registry.register('/p/here');
    registry.register('/p/gone');
    await registry.refresh();
    expect(fake.calls.find((c) => c.name === 'projects_list')?.args).toEqual({ projectRoots: ['/p/here', '/p/gone'] });
    expect(registry.list.map((p) => [p.label, p.missing])).toEqual([
      ['gone', true],
      ['here', false]
    ]);
  });

  it('refuses a folder from the picker that does not exist, and takes one the back end cannot judge', async () => {
    const registry = new ProjectsRegistry(installs);
    fake.script('shell:dialog.open', [{ value: '/p/webshpo' }, { value: '/p/webshop' }]);
    fake.script('projects_list', [
      { value: [{ path: '/p/webshpo', label: 'webshpo', installedCount: 0, exists: false }] },
      { error: 'Command projects_list not found' }
    ]);
    await expect(registry.addViaPicker()).resolves.toBeNull();
    expect(registry.registered).toEqual([]);
    expect(toasts.items.at(-1)).toMatchObject({ kind: 'error', title: 'Folder not found' });
    await expect(registry.addViaPicker()).resolves.toBe('/p/webshop');
    expect(registry.registered).toEqual(['/p/webshop']);
  });
});
