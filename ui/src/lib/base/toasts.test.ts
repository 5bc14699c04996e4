import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ACTION_LIFETIME_MS, RESUMED_MIN_MS, Toasts } from './toasts.svelte';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('notices', () => {
  it('lets success and info go after 4 s, warnings after 7 s, and keeps errors', () => {
    const toasts = new Toasts();
    toasts.success('a');
    toasts.info('b');
    toasts.warning('c');
    toasts.error('d');
    expect(toasts.items.map((n) => n.title)).toEqual(['a', 'b', 'c', 'd']);
    vi.advanceTimersByTime(4000);
    expect(toasts.items.map((n) => n.title)).toEqual(['c', 'd']);
    vi.advanceTimersByTime(3000);
    expect(toasts.items.map((n) => n.title)).toEqual(['d']);
    vi.advanceTimersByTime(60_000);
    expect(toasts.items.map((n) => n.title)).toEqual(['d']);
  });

  it('numbers notices from 1 and removes only the one closed, even when its timer fires later', () => {
    const toasts = new Toasts();
    const first = toasts.success('a');
    toasts.success('b');
    expect(first).toBe(1);
    toasts.dismiss(first);
    vi.advanceTimersByTime(2000);
    const third = toasts.success('c');
    expect(third).toBe(3);
    vi.advanceTimersByTime(2000);
    expect(toasts.items.map((n) => n.title)).toEqual(['c']);
  });

  it('keeps a notice with an action at least 10 s, and errors with one until closed', () => {
    const toasts = new Toasts();
    const action = { label: 'Show backup', onClick: () => {} };
    toasts.success('kept', 'body', action);
    toasts.warning('warned', undefined, action);
    toasts.error('failed', undefined, action);
    toasts.success('plain');
    vi.advanceTimersByTime(4000);
    expect(toasts.items.map((n) => n.title)).toEqual(['kept', 'warned', 'failed']);
    vi.advanceTimersByTime(ACTION_LIFETIME_MS - 4000 - 1);
    expect(toasts.items.map((n) => n.title)).toEqual(['kept', 'warned', 'failed']);
    vi.advanceTimersByTime(1);
    expect(toasts.items.map((n) => n.title)).toEqual(['failed']);
  });

  it('waits while the pointer or the focus is on a notice, and runs on with the time it had left', () => {
    const toasts = new Toasts();
    const id = toasts.success('a', undefined, { label: 'Go', onClick: () => {} });
    vi.advanceTimersByTime(6000);
    toasts.hold(id, 'pointer');
    toasts.hold(id, 'focus');
    vi.advanceTimersByTime(60_000);
    expect(toasts.items).toHaveLength(1);
    // The pointer leaves; the focus still holds it.
    toasts.release(id, 'pointer');
    vi.advanceTimersByTime(60_000);
    expect(toasts.items).toHaveLength(1);
    toasts.release(id, 'focus');
    vi.advanceTimersByTime(ACTION_LIFETIME_MS - 6000 - 1);
    expect(toasts.items).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(toasts.items).toEqual([]);

    // Held at its last moment, it still gives the reader a moment once let go.
    const late = toasts.info('b');
    vi.advanceTimersByTime(3999);
    toasts.hold(late, 'pointer');
    toasts.release(late, 'pointer');
    vi.advanceTimersByTime(RESUMED_MIN_MS - 1);
    expect(toasts.items).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(toasts.items).toEqual([]);
    // A closed notice ignores both.
    toasts.hold(late, 'pointer');
    toasts.release(late, 'pointer');
  });

  it('removes the notice after its action, also when the action fails', async () => {
    const toasts = new Toasts();
    const id = toasts.error('x', undefined, {
      label: 'Retry',
      onClick: async () => {
        throw new Error('nope');
      }
    });
    await expect(toasts.invokeAction(id)).rejects.toThrow('nope');
    expect(toasts.items).toEqual([]);
  });
});
