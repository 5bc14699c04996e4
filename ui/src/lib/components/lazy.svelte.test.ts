// @vitest-environment jsdom
import { createRawSnippet, flushSync, mount, unmount, type Component } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import LabelView from './fixtures/LabelView.svelte';
import { deferred, LazyComponent, prefetchWhenIdle, type ComponentModule } from './lazy.svelte';

let mounted: Record<string, unknown> | null = null;
afterEach(() => {
  if (mounted) unmount(mounted);
  mounted = null;
  document.body.innerHTML = '';
});

function gate<T>() {
  let open!: (value: T) => void;
  const promise = new Promise<T>((resolve) => (open = resolve));
  return { promise, open };
}

const settle = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
  flushSync();
};

describe('a deferred component', () => {
  it('draws nothing until its code is in, then the loaded view with props that keep following', async () => {
    const code = gate<{ default: typeof LabelView }>();
    const View = deferred(() => code.promise);
    const props = $state({
      label: 'first',
      children: createRawSnippet(() => ({ render: () => '<em>inside</em>' }))
    });
    mounted = mount(View, { target: document.body, props });
    flushSync();
    expect(document.body.textContent).toBe('');

    code.open({ default: LabelView });
    await settle();
    expect(document.querySelector('.label')?.textContent).toBe('first');
    expect(document.querySelector('em')?.textContent).toBe('inside');

    props.label = 'second';
    flushSync();
    expect(document.querySelector('.label')?.textContent).toBe('second');
  });
});

describe('prefetching when idle', () => {
  it('loads every lazy view not yet in, one per idle moment, in order, until stopped', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const View = (() => {}) as unknown as Component;
    const loaded: string[] = [];
    const importer = (name: string, fails = false) =>
      vi.fn(async (): Promise<ComponentModule> => {
        loaded.push(name);
        if (fails) throw new Error(`${name} is gone`);
        return { default: View };
      });
    const first = importer('first');
    const broken = importer('broken', true);
    const third = importer('third');
    const fourth = importer('fourth');
    new LazyComponent(first);
    LazyComponent.of(View);
    new LazyComponent(broken);
    const wanted = new LazyComponent(third);
    await wanted.want();
    new LazyComponent(fourth);
    loaded.length = 0;

    const idle: (() => void)[] = [];
    const stop = prefetchWhenIdle((run) => idle.push(run));
    expect(loaded).toEqual([]);
    // Each idle moment fetches one view; the next waits for the next moment.
    const moment = async () => {
      idle.shift()!();
      await settle();
    };
    await moment();
    expect(loaded).toEqual(['first']);
    await moment();
    // A failed fetch does not end the walk; the view is fetched again when shown.
    expect(loaded).toEqual(['first', 'broken']);
    expect(error).toHaveBeenCalledTimes(1);
    stop();
    await moment();
    expect(loaded).toEqual(['first', 'broken']);
    expect(idle).toEqual([]);
    expect([first, broken, third, fourth].map((fn) => fn.mock.calls.length)).toEqual([1, 1, 1, 0]);
    error.mockRestore();
  });

  it('walks to the end and then asks for no further idle moment', async () => {
    // The broken view of the case above is fetched again on the way.
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const View = (() => {}) as unknown as Component;
    const last = vi.fn(async () => ({ default: View }));
    const lazy = new LazyComponent(last);
    const idle: (() => void)[] = [];
    prefetchWhenIdle((run) => idle.push(run));
    for (let moments = 0; idle.length > 0 && moments < 50; moments++) {
      idle.shift()!();
      await settle();
    }
    expect(idle).toEqual([]);
    expect(lazy.current).toBe(View);
    expect(last).toHaveBeenCalledTimes(1);
    error.mockRestore();
  });
});
