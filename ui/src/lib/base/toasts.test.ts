import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Toasts } from './toasts.svelte';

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
