// @vitest-environment jsdom
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { FakeShell } from '$lib/bridge/fake';
import { settle, useFakeShell } from '$lib/bridge/testing';
import { catalogStore } from '$lib/stores/catalog.svelte';
import { installStore } from '$lib/stores/install.svelte';
import { toasts } from '$lib/base/toasts.svelte';
import { uiState } from '$lib/stores/ui.svelte';
import { catalogAgent, installedRow } from '../../../../tests/fixtures/records';
import Dashboard from './Dashboard.svelte';

const STATUS = { isGit: true, repoSlug: 'o/catalog', source: { kind: 'managed', path: '/c' } };

let fake: FakeShell;
let view: Record<string, unknown> | null = null;
beforeEach(async () => {
  fake = useFakeShell({
    replies: {
      corpus_list: {
        value: ['a', 'b'].map((slug) => catalogAgent({ slug, category: 'engineering' }))
      },
      corpus_categories: { value: [] },
      installs_reconcile: { value: [installedRow({ slug: 'a' }), installedRow({ slug: 'b', state: 'modified' })] },
      catalog_source_get: { value: { kind: 'managed', path: '/c' } },
      catalog_configured: { value: true },
      catalog_status: { value: STATUS }
    }
  });
  catalogStore.updateCheck = null;
  toasts.items.length = 0;
  view = mount(Dashboard, { target: document.body });
  await settle();
  flushSync();
});
afterEach(() => {
  if (view) unmount(view);
  view = null;
  document.body.innerHTML = '';
});

const buttons = () => [...document.querySelectorAll('button')];
const buttonWith = (text: string) => buttons().find((b) => b.textContent?.replace(/\s+/g, ' ').includes(text))!;

describe('dashboard view', () => {
  it('leads from the Modified row of Install health to the lens that lists modified installs', () => {
    expect(installStore.installed).toHaveLength(2);
    buttonWith('Modified').click();
    expect(uiState.section).toBe('personas');
    expect(uiState.agentsLens).toBe('outdated');
    expect(uiState.agentsCategory).toBeNull();
  });

  it('shows the behind badge only after a check found commits, and drops it after an update', async () => {
    expect(document.querySelector('.behind')).toBeNull();
    catalogStore.updateCheck = { isGit: true, behind: 2, ahead: 0, changedFiles: 1, diffstat: '', upToDate: false };
    flushSync();
    expect(document.querySelector('.behind')?.textContent).toBe('2 behind');
    fake.script('catalog_pull', { value: { version: 'v', commit: null, fetchedAt: '', count: 0 } });
    buttonWith('Update from GitHub').click();
    await settle();
    flushSync();
    expect(document.querySelector('.behind')).toBeNull();
    expect(toasts.items.map((n) => [n.kind, n.title])).toEqual([['success', 'Catalog updated from GitHub']]);
  });

  it('reports a failed update with the reason and enables the button again', async () => {
    fake.script('catalog_pull', { error: { code: 'paranoid_mode_blocked', feature: 'catalog_pull' } });
    buttonWith('Update from GitHub').click();
    flushSync();
    expect(buttonWith('Working…').disabled).toBe(true);
    await settle();
    flushSync();
    expect(toasts.items.map((n) => [n.kind, n.title, n.body])).toEqual([
      ['error', 'Action failed', 'Offline Mode is on — Catalog refresh is blocked. Disable it in Settings → Network.']
    ]);
    expect(buttonWith('Update from GitHub').disabled).toBe(false);
  });
});
