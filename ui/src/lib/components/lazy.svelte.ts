import type { Component } from 'svelte';

export type ComponentModule = { default: Component };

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
