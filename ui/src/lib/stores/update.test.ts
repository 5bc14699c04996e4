import { beforeEach, describe, expect, it } from 'vitest';
import type { FakeShell } from '$lib/bridge/fake';
import { settle, useFakeShell } from '$lib/bridge/testing';
import { releaseNotesUrl, UpdateStore } from './update.svelte';

const OFFER = { kind: 'available', version: '0.4.0', currentVersion: '0.3.0', notes: 'Faster.', skipped: false };
let fake: FakeShell;
beforeEach(() => {
  fake = useFakeShell({ replies: { update_check_now: { value: OFFER } } });
});

describe('update store', () => {
  it('clears the offer when up to date and stamps the check either way', async () => {
    const store = new UpdateStore();
    await store.checkNow();
    expect(store.available).toMatchObject({ version: '0.4.0', notes: 'Faster.' });
    fake.script('update_check_now', { value: { kind: 'upToDate' } });
    await store.checkNow();
    expect(store.available).toBeNull();
    expect(store.error).toBeNull();
    expect(store.lastChecked).not.toBeNull();
  });

  it('still offers a version the user skipped before', async () => {
    fake.script('update_check_now', { value: { ...OFFER, skipped: true } });
    const store = new UpdateStore();
    await store.checkNow();
    expect(store.available).toMatchObject({ version: '0.4.0', skipped: true });
  });

  it('keeps the offer through a network failure, and drops it silently when Offline Mode refuses', async () => {
    const store = new UpdateStore();
    await store.checkNow();
    fake.script('update_check_now', { error: { code: 'network', url: 'update check', message: 'timed out' } });
    await store.checkNow();
    expect(store.available?.version).toBe('0.4.0');
    expect(store.error).toBe('Network error: timed out');
    fake.script('update_check_now', { error: { code: 'paranoid_mode_blocked', feature: 'update_check' } });
    await store.checkNow();
    expect(store.available).toBeNull();
    expect(store.error).toBeNull();
  });

  it('records what each check found and which call failed', async () => {
    const NETWORK = { error: { code: 'network', url: 'update check', message: 'timed out' } };
    const cases = [
      { reply: { value: OFFER }, outcome: 'available', source: null },
      { reply: { value: { kind: 'upToDate' } }, outcome: 'upToDate', source: null },
      { reply: NETWORK, outcome: 'failed', source: 'check' },
      { reply: { error: { code: 'paranoid_mode_blocked', feature: 'update_check' } }, outcome: null, source: null }
    ] as const;
    const store = new UpdateStore();
    for (const { reply, outcome, source } of cases) {
      fake.script('update_check_now', reply);
      await store.checkNow();
      expect({ outcome: store.checkOutcome, source: store.errorSource }).toEqual({ outcome, source });
    }
    // A failed check while an offer is held keeps it, and says the check failed.
    fake.script('update_check_now', { value: OFFER });
    await store.checkNow();
    fake.script('update_check_now', NETWORK);
    await store.checkNow();
    expect([store.available?.version, store.checkOutcome, store.errorSource]).toEqual(['0.4.0', 'failed', 'check']);
    fake.script('update_install', { error: { code: 'network', url: 'download', message: 'reset' } });
    await store.install('0.4.0');
    expect([store.errorSource, store.error]).toEqual(['install', 'Network error: reset']);
    store.clearError();
    expect([store.errorSource, store.error]).toEqual([null, null]);
  });

  it('runs one check and one install at a time, and a check beside an install', async () => {
    fake.script('update_check_now', { hold: true });
    fake.script('update_install', { hold: true });
    const store = new UpdateStore();
    void store.checkNow();
    void store.checkNow();
    void store.install('0.4.0');
    void store.install('0.4.0');
    await settle();
    expect(fake.held()).toEqual(['update_check_now', 'update_install']);
    fake.release('update_install', { error: { code: 'downgrade_rejected', current: '0.3.0', target: '0.4.0' } });
    await settle();
    expect(store.installing).toBe(false);
    expect(store.installComplete).toBe(false);
    expect(store.error).toBe('Update refused: 0.4.0 is not newer than the installed version (0.3.0).');
    fake.release('update_check_now', { value: OFFER });
    await settle();
    // The check cleared the error when it started, before the install failed: the failure stays.
    expect(store.error).toMatch(/^Update refused/);
    expect(store.available?.version).toBe('0.4.0');
    expect(store.checking).toBe(false);
  });

  it('drops the offer at once on skip and tells the back end the version', async () => {
    fake.script('update_skip', { hold: true });
    const store = new UpdateStore();
    await store.checkNow();
    void store.skip('0.4.0');
    expect(store.available).toBeNull();
    await settle();
    expect(fake.calls.filter((c) => c.name === 'update_skip').map((c) => c.args)).toEqual([{ version: '0.4.0' }]);
  });

  it('marks a finished install complete', async () => {
    fake.script('update_install', { value: null });
    const store = new UpdateStore();
    await store.install('0.4.0');
    expect(store.installComplete).toBe(true);
    expect(fake.calls.find((c) => c.name === 'update_install')?.args).toEqual({ version: '0.4.0' });
  });
});

describe('release notes address', () => {
  it.each([
    ['0.4.0', 'https://github.com/zezudorivuvi/duzoza-agents-app/releases/tag/v0.4.0'],
    ['1.0.0-rc.1+build/7', 'https://github.com/zezudorivuvi/duzoza-agents-app/releases/tag/v1.0.0-rc.1%2Bbuild%2F7'],
    ['0.4.0?x=1#y', 'https://github.com/zezudorivuvi/duzoza-agents-app/releases/tag/v0.4.0%3Fx%3D1%23y']
  ])('encodes version %s into the release page', (version, address) => {
    expect(releaseNotesUrl(version)).toBe(address);
  });
});
