import type { Component } from 'svelte';
import LazyMount from './LazyMount.svelte';

export type ComponentModule = { default: Component };

// Every component built to load lazily, in the order they were made: the frame
// has them all fetched in the page's idle moments (`prefetchWhenIdle`).
const everyLazy: LazyComponent[] = [];

/**
 * A component whose code is fetched the first time it is wanted and kept
 * from then on; `current` is undefined until the module is in. A failed
 * fetch goes to the console and is tried again at the next want.
 */
export class LazyComponent {
  current = $state<Component | undefined>(undefined);
  #pending: Promise<Component> | null = null;
  readonly #importer: () => Promise<ComponentModule>;

  constructor(importer: () => Promise<ComponentModule>) {
    this.#importer = importer;
    everyLazy.push(this);
  }

  /** One whose code is part of the page's script: drawn at once, fetched never. */
  static of(component: Component): LazyComponent {
    const ready = new LazyComponent(async () => ({ default: component }));
    ready.current = component;
    return ready;
  }

  want(): Promise<Component> {
    if (this.current) return Promise.resolve(this.current);
    this.#pending ??= this.#importer().then(
      (module) => (this.current = module.default),
      (error: unknown) => {
        this.#pending = null;
        console.error(error);
        throw error;
      }
    );
    return this.#pending;
  }
}

/**
 * A component to draw in place of the one `importer` loads: it draws nothing
 * until that code is in, then the loaded component with the same props. For a
 * view that only shows after the user asks for it (a dialog); its props are
 * passed on as they change, bindings are not.
 */
export function deferred<Props extends object>(
  importer: () => Promise<{ default: Component<Props> }>
): Component<Props> {
  const view = new LazyComponent(importer as () => Promise<ComponentModule>);
  return (anchor, props) =>
    LazyMount(anchor, {
      when: true,
      view,
      get props() {
        return props as Record<string, unknown>;
      }
    });
}

type Idle = (run: () => void) => void;

// The engine may offer no idle callback: then a timer after the frame.
const whenIdle: Idle = (run) =>
  typeof requestIdleCallback === 'function' ? requestIdleCallback(run, { timeout: 1000 }) : setTimeout(run, 50);

/**
 * Once the page is idle, fetches the code of every lazily loaded component,
 * one after another, each in an idle moment of its own, so that a section or
 * a dialog shown later draws at once. Returns a stop for the walk.
 */
export function prefetchWhenIdle(idle: Idle = whenIdle): () => void {
  let stopped = false;
  let next = 0;
  const step = () => {
    if (stopped) return;
    while (next < everyLazy.length && everyLazy[next].current) next++;
    const lazy = everyLazy[next++];
    if (!lazy) return;
    lazy.want().then(
      () => idle(step),
      () => idle(step)
    );
  };
  idle(step);
  return () => (stopped = true);
}
