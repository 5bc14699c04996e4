// What the agent detail shows: the catalog list's entry at once, and the full agent
// (with its persona body) once the catalog store has it. An answer that arrives
// after another agent was selected is dropped.
import type { Agent } from '$lib/bridge';
import { corpusStore, type CorpusStore } from '$lib/stores/corpus.svelte';

export class DetailLoader {
  full = $state.raw<Agent | null>(null);
  loading = $state(false);
  #slug: string | null = null;
  #corpus: CorpusStore;

  constructor(corpus: CorpusStore = corpusStore) {
    this.#corpus = corpus;
  }

  /** Called whenever the selected slug changes. */
  select(slug: string | null): void {
    this.#slug = slug;
    if (slug === null) {
      this.full = null;
      this.loading = false;
      return;
    }
    const listed = this.#corpus.bySlug.get(slug);
    if (listed?.body) {
      this.full = listed;
      this.loading = false;
      return;
    }
    this.full = null;
    this.loading = true;
    void this.#corpus.get(slug).then((agent) => {
      if (this.#slug !== slug) return;
      this.full = agent;
      this.loading = false;
    });
  }

  /** The agent to show: the full one, else the list's entry; none for an unknown slug. */
  shown(slug: string | null): Agent | null {
    if (slug === null) return null;
    // Until the loader has followed a new selection, the full agent is the old one.
    const full = this.full?.slug === slug ? this.full : null;
    return full ?? this.#corpus.bySlug.get(slug) ?? null;
  }
}
