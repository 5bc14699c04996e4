import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FakeShell } from '$lib/bridge/fake';
import { settle, useFakeShell } from '$lib/bridge/testing';
import { GithubStore } from './github.svelte';
import { toasts } from '$lib/base/toasts.svelte';

const START = { deviceCode: 'dev', userCode: 'ABCD-1234', verificationUri: 'https://github.com/login/device' };
let fake: FakeShell;
/** When each poll reached the shell, in milliseconds of fake time since the flow started. */
let polls: number[];
let t0: number;

function script(answers: string[], start: Record<string, unknown> = {}) {
  t0 = Date.now();
  polls = [];
  let n = 0;
  fake.script('github_signin_start', { value: { ...START, expiresIn: 900, interval: 5, ...start } });
  fake.script('github_signin_poll', () => {
    polls.push(Date.now() - t0);
    const kind = answers[Math.min(n++, answers.length - 1)];
    return { value: kind === 'approved' ? { kind, username: null, scopes: ['read:user'] } : { kind } };
  });
}

beforeEach(() => {
  fake = useFakeShell({ replies: { github_status: { value: { signedIn: true, username: 'u', scopes: ['repo'] } } } });
  toasts.items.length = 0;
});
afterEach(() => {
  vi.useRealTimers();
});

describe('github status', () => {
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

  it('keeps a newer status over an older read that answers after it', async () => {
    const store = new GithubStore();
    const signedOut = { signedIn: false, username: null, scopes: [] };
    fake.script('github_status', [{ hold: true }, { value: signedOut }]);
    const early = store.loadStatus();
    await settle();
    // Signed out meanwhile: the second read answers first.
    await store.loadStatus();
    expect(store.statusLoading).toBe(false);
    fake.release('github_status', { value: { signedIn: true, username: 'u', scopes: ['repo'] } });
    await early;
    expect(store.status).toEqual(signedOut);
    expect(store.statusLoading).toBe(false);
  });
});

describe('device flow', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });

  it('sends the first poll one interval after the start answer, never sooner than 5 seconds', async () => {
    script(['pending'], { interval: 2 });
    const store = new GithubStore();
    void store.signIn();
    await vi.advanceTimersByTimeAsync(4990);
    expect(polls).toEqual([]);
    expect(store.signinState).toMatchObject({ kind: 'waiting', userCode: 'ABCD-1234', intervalMs: 5000 });
    await vi.advanceTimersByTimeAsync(20);
    expect(polls).toHaveLength(1);
    store.cancelSignin();
  });

  it('doubles the wait on each slow-down, up to a minute', async () => {
    script(['slowDown', 'slowDown', 'slowDown', 'slowDown', 'slowDown', 'pending']);
    const store = new GithubStore();
    void store.signIn();
    await vi.advanceTimersByTimeAsync(5000 + 10000 + 20000 + 40000 + 60000 + 60000 + 100);
    const gaps = polls.map((at, i) => Math.round((at - (polls[i - 1] ?? 0)) / 1000));
    expect(gaps).toEqual([5, 10, 20, 40, 60, 60]);
    expect(store.signinState).toMatchObject({ kind: 'waiting', intervalMs: 60000 });
    store.cancelSignin();
  });

  it('ends in "expired" without a notice once the code has run out, the dialog left open', async () => {
    script(['pending']);
    const store = new GithubStore();
    void store.signIn();
    await vi.advanceTimersByTimeAsync(905_000);
    expect(store.signinState).toEqual({ kind: 'expired' });
    // One poll per 5 seconds up to the expiry, and at most one after it.
    expect(polls.filter((at) => at > 900_000).length).toBeLessThanOrEqual(1);
    expect(polls.length).toBeGreaterThanOrEqual(180);
    expect(toasts.items).toEqual([]);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(store.signinState).toEqual({ kind: 'expired' });
  });

  it('stops polling on cancel, and a start answer after a cancel reopens nothing', async () => {
    script(['pending']);
    const store = new GithubStore();
    void store.signIn();
    await vi.advanceTimersByTimeAsync(12_000);
    expect(polls).toHaveLength(2);
    store.cancelSignin();
    expect(store.signinState).toEqual({ kind: 'idle' });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(polls).toHaveLength(2);

    fake.script('github_signin_start', { hold: true });
    void store.signIn();
    store.cancelSignin();
    fake.release('github_signin_start', { value: { ...START, expiresIn: 900, interval: 5 } });
    await vi.advanceTimersByTimeAsync(30_000);
    expect(store.signinState).toEqual({ kind: 'idle' });
    expect(polls).toHaveLength(2);
  });

  it('greets an approval without a user name as "Signed in to GitHub" and closes after 1.5 s', async () => {
    script(['pending', 'approved']);
    fake.script('github_status', { value: { signedIn: true, username: null, scopes: ['read:user'] } });
    const store = new GithubStore();
    void store.signIn();
    await vi.advanceTimersByTimeAsync(10_100);
    expect(store.signinState).toEqual({ kind: 'approved', username: null });
    expect(toasts.items.map((n) => [n.kind, n.title])).toEqual([['success', 'Signed in to GitHub']]);
    await vi.advanceTimersByTimeAsync(1400);
    expect(store.signinState.kind).toBe('approved');
    await vi.advanceTimersByTimeAsync(200);
    expect(store.signinState.kind).toBe('idle');
  });

  it('reports a code that GitHub calls expired and closes after 2 s; a start failure stays', async () => {
    script(['expired']);
    const store = new GithubStore();
    void store.signIn();
    await vi.advanceTimersByTimeAsync(5100);
    expect(toasts.items.map((n) => [n.kind, n.title, n.body])).toEqual([
      ['error', 'Sign-in code expired', 'Try again.']
    ]);
    await vi.advanceTimersByTimeAsync(2000);
    expect(store.signinState.kind).toBe('idle');

    fake.script('github_signin_start', { error: { code: 'paranoid_mode_blocked', feature: 'github_signin' } });
    void store.signIn();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(store.signinState).toEqual({
      kind: 'error',
      message: 'Offline Mode is on — GitHub sign-in is blocked. Disable it in Settings → Network.'
    });
  });
});

describe('sign-in without a client ID', () => {
  const MISSING = {
    error: {
      code: 'internal',
      message:
        'GitHub sign-in needs the Client ID of a GitHub OAuth App, and this build has none. Enter the Client ID ' +
        'of your own OAuth App (with Device Flow enabled) in Settings \u203a GitHub.'
    }
  };

  it('says a client ID is wanted until a sign-in starts, and only for that failure', async () => {
    const store = new GithubStore();
    const cases = [
      { reply: MISSING, missing: true },
      { reply: { error: { code: 'internal', message: 'keychain exploded' } }, missing: false },
      { reply: MISSING, missing: true },
      { reply: { value: { ...START, expiresIn: 900, interval: 5 } }, missing: false }
    ];
    for (const { reply, missing } of cases) {
      store.cancelSignin();
      fake.script('github_signin_start', reply);
      fake.script('github_signin_poll', { hold: true });
      void store.signIn();
      await settle();
      expect(store.clientIdMissing).toBe(missing);
      const state = store.signinState;
      expect(state.kind === 'error' && state.needsClientId === true).toBe(missing);
    }
    store.cancelSignin();
  });
});

describe('repository statistics', () => {
  const HOME = 'https://github.com/o/r';

  it('keeps a rate-limit entry, signed in or not, until a sign-out empties the cache', async () => {
    fake.script('github_repo_stats', { error: { code: 'github_rate_limited', resetAt: 1700000000 } });
    const store = new GithubStore();
    expect(await store.getRepoStats(HOME)).toEqual({ kind: 'rateLimited', resetAt: 1700000000 });
    fake.script('github_repo_stats', { value: { owner: 'o', repo: 'r', stars: 3, forks: 1, openIssues: 0 } });
    await store.loadStatus();
    expect(await store.getRepoStats(HOME)).toEqual({ kind: 'rateLimited', resetAt: 1700000000 });
    expect(fake.commandNames().filter((n) => n === 'github_repo_stats')).toHaveLength(1);
    fake.script('github_signout', { value: null });
    await store.signOut();
    expect(await store.getRepoStats(HOME)).toMatchObject({ kind: 'loaded', stats: { stars: 3 } });
  });

  it.each([
    [{ value: null }, { kind: 'miss' }],
    [{ error: { code: 'paranoid_mode_blocked', feature: 'github_repo_stats' } }, { kind: 'blocked' }],
    [{ error: { code: 'http_status', url: 'u', status: 500 } }, { kind: 'error', message: 'http_status' }],
    [
      { error: 'Command github_repo_stats not found' },
      { kind: 'error', message: 'Command github_repo_stats not found' }
    ]
  ])('records %j as %j', async (reply, entry) => {
    fake.script('github_repo_stats', reply);
    expect(await new GithubStore().getRepoStats(HOME)).toEqual(entry);
  });

  it('asks again as soon as the switch is turned on, whatever was answered while it was off', async () => {
    fake.script('github_repo_stats', [
      { error: { code: 'invalid_argument', message: 'GitHub statistics are turned off' } },
      { value: { owner: 'o', repo: 'r', stars: 9, forks: 1, openIssues: 0 } }
    ]);
    const store = new GithubStore();
    expect(await store.getRepoStats(HOME)).toMatchObject({ kind: 'error' });
    store.statsSwitched(true, HOME);
    expect(fake.commandNames().filter((n) => n === 'github_repo_stats')).toHaveLength(2);
    await settle();
    expect(await store.getRepoStats(HOME)).toMatchObject({ kind: 'loaded', stats: { stars: 9 } });
    // Turning it off forgets the figures and asks for nothing.
    store.statsSwitched(false, HOME);
    expect(store.repoStatsCache.size).toBe(0);
    expect(fake.commandNames().filter((n) => n === 'github_repo_stats')).toHaveLength(2);
  });

  it('answers "loading" to a second caller while the request runs, and keeps the cache after a failed sign-out', async () => {
    fake.script('github_repo_stats', { hold: true });
    const store = new GithubStore();
    const first = store.getRepoStats(HOME);
    expect(await store.getRepoStats(HOME)).toEqual({ kind: 'loading' });
    fake.release('github_repo_stats', { value: null });
    expect(await first).toEqual({ kind: 'miss' });
    fake.script('github_signout', { error: { code: 'keychain_unavailable', message: 'locked' } });
    await expect(store.signOut()).rejects.toThrow('Keychain unavailable: locked');
    await settle();
    expect(await store.getRepoStats(HOME)).toEqual({ kind: 'miss' });
  });
});
