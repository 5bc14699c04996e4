import { beforeEach, describe, expect, it } from 'vitest';
import { useFakeShell } from '$lib/bridge/testing';
import type { FakeShell } from '$lib/bridge/fake';
import { GithubStore } from './github.svelte';

let fake: FakeShell;
beforeEach(() => {
  fake = useFakeShell({ replies: { github_status: { value: { signedIn: true, username: 'u', scopes: ['repo'] } } } });
});

describe('github store', () => {
  it('keeps the last status on a failure, and reads a missing keychain as signed out', async () => {
    const store = new GithubStore();
    await store.loadStatus();
    expect(store.status).toEqual({ signedIn: true, username: 'u', scopes: ['repo'] });
    fake.script('github_status', { error: { code: 'network', message: 'x' } });
    await store.loadStatus();
    expect(store.status?.signedIn).toBe(true);
    fake.script('github_status', { error: { code: 'keychain_unavailable', message: 'no bus' } });
    await store.loadStatus();
    expect(store.status).toEqual({ signedIn: false, username: null, scopes: [] });
    expect(store.statusLoading).toBe(false);
  });
});
