// The catalog as the interface sees it: agents without bodies, categories, and the
// full agents fetched one at a time for the detail views.
import { invoke, errorText, type Agent, type Category } from '$lib/bridge';
import { i18n } from '$lib/i18n/i18n.svelte';

export const OTHER_COLOR = '#94A3B8';
export const OTHER_ICON = 'HelpCircle';

export interface CategoryTile extends Category {}

const collator = () => new Intl.Collator(i18n.locale);

// A division whose folder its catalog's authors numbered ("01-core-development",
// labelled "Core Development"): the slug is the folder's name, the label drops the number.
const NUMBERED = /^(\d+)[-_]./;

/**
 * The order divisions are shown in: those the catalog's authors numbered first, in the
 * order of their numbers (as the folders stand), then every other one by its label.
 */
export function divisionOrder(compare: Intl.Collator) {
  return (a: { slug: string; label: string }, b: { slug: string; label: string }): number => {
    const numberA = NUMBERED.exec(a.slug);
    const numberB = NUMBERED.exec(b.slug);
    if (numberA && numberB)
      return Number(numberA[1]) - Number(numberB[1]) || (a.slug < b.slug ? -1 : a.slug > b.slug ? 1 : 0);
    if (numberA || numberB) return numberA ? -1 : 1;
    return compare.compare(a.label, b.label);
  };
}

export class CorpusStore {
  agents = $state.raw<Agent[]>([]);
  categories = $state.raw<Category[]>([]);
  loading = $state(false);
  /** The last load failed (the reason went to the console): the views show the catalog as unavailable. */
  failed = $state(false);
  /** The lists hold the active catalog: a load brought its agents since the last change of catalog. */
  loaded = $state(false);

  countsByCategory = $derived.by(() => {
    const counts = new Map<string, number>();
    for (const agent of this.agents) counts.set(agent.category, (counts.get(agent.category) ?? 0) + 1);
    return counts;
  });

  // The divisions the catalog has: one without agents (the back end names every
  // division it knows, whether the catalog uses it or not) is left out.
  tiles = $derived.by<CategoryTile[]>(() => {
    const order = divisionOrder(collator());
    return this.categories
      .map((category) => ({
        ...category,
        label: i18n.optional(`category.${category.slug}`, category.label),
        count: category.count > 0 ? category.count : (this.countsByCategory.get(category.slug) ?? 0)
      }))
      .filter((tile) => tile.count > 0)
      .sort(order);
  });

  /** The list's agent of each slug; the first one when a slug repeats. */
  bySlug = $derived.by(() => {
    const map = new Map<string, Agent>();
    for (const agent of this.agents) if (!map.has(agent.slug)) map.set(agent.slug, agent);
    return map;
  });

  // Sorted once per catalog and language, with the lower-cased search text of each
  // agent beside it: a search then only filters, which keeps typing fast in a
  // catalog of thousands.
  #byName = $derived.by(() => {
    const compare = collator();
    return [...this.agents]
      .sort((a, b) => compare.compare(a.name, b.name))
      .map((agent) => ({ agent, text: `${agent.name} ${agent.description} ${agent.vibe ?? ''}`.toLowerCase() }));
  });

  #bodyCache = new Map<string, Agent>();
  #loadPromise: Promise<void> | null = null;
  /** Bumped by reload: a load started before it must not write its answers. */
  #generation = 0;

  ensureLoaded(): Promise<void> {
    if ((this.agents.length > 0 || this.categories.length > 0) && !this.failed) return Promise.resolve();
    if (this.#loadPromise) return this.#loadPromise;
    const generation = this.#generation;
    this.loading = true;
    this.failed = false;
    const load = (async (): Promise<void> => {
      let answers: [Agent[] | null, Category[] | null] | null = null;
      let failure: unknown = null;
      try {
        answers = await Promise.all([invoke('corpus_list'), invoke('corpus_categories')]);
      } catch (error) {
        failure = error;
      }
      // Set aside by reload: its callers wait for the fresh load instead, so that
      // none of them sees the emptied lists as the catalog.
      if (generation !== this.#generation) return this.ensureLoaded();
      if (answers) {
        this.agents = answers[0] ?? [];
        this.categories = answers[1] ?? [];
        // An empty answer is no catalog (the back end refuses one without agents): it
        // must not make every install read as not in it.
        this.loaded = this.agents.length > 0;
      } else {
        console.warn(`[corpus] Corpus unavailable: ${errorText(failure)}`);
        this.failed = true;
        this.agents = [];
        this.categories = [];
      }
      this.loading = false;
      this.#loadPromise = null;
    })();
    this.#loadPromise = load;
    return load;
  }

  reload(): Promise<void> {
    this.#generation += 1;
    this.#loadPromise = null;
    this.agents = [];
    this.categories = [];
    this.failed = false;
    this.loaded = false;
    this.#bodyCache.clear();
    return this.ensureLoaded();
  }

  /**
   * Reads the same catalog again after the back end rebuilt it from its folder: the
   * lists shown stay until the new ones are in, so the views do not flash empty.
   * A failure keeps them too. Waits for a load under way first.
   */
  async refresh(): Promise<void> {
    if (this.#loadPromise) await this.#loadPromise;
    const generation = ++this.#generation;
    try {
      const [agents, categories] = await Promise.all([invoke('corpus_list'), invoke('corpus_categories')]);
      if (generation !== this.#generation) return;
      this.#bodyCache.clear();
      this.agents = agents ?? [];
      this.categories = categories ?? [];
      this.failed = false;
      this.loaded = this.agents.length > 0;
    } catch {
      // The catalog shown stands; the next change of catalog loads it again.
    }
  }

  async get(slug: string): Promise<Agent | null> {
    const cached = this.#bodyCache.get(slug);
    if (cached) return cached;
    const generation = this.#generation;
    try {
      const agent = await invoke('corpus_get', { slug });
      if (agent && generation === this.#generation) this.#bodyCache.set(slug, agent);
      return agent ?? null;
    } catch {
      return this.agents.find((agent) => agent.slug === slug) ?? null;
    }
  }

  labelOf(slug: string): string {
    const category = this.categories.find((c) => c.slug === slug);
    return i18n.optional(`category.${slug}`, category?.label ?? slug);
  }

  colorOf(slug: string): string {
    return this.categories.find((c) => c.slug === slug)?.color ?? OTHER_COLOR;
  }

  iconOf(slug: string): string {
    return this.categories.find((c) => c.slug === slug)?.icon ?? OTHER_ICON;
  }

  filtered(category: string | null | undefined, query: string): Agent[] {
    const needle = query.trim().toLowerCase();
    const kept: Agent[] = [];
    for (const { agent, text } of this.#byName) {
      if (category && agent.category !== category) continue;
      if (needle !== '' && !text.includes(needle)) continue;
      kept.push(agent);
    }
    return kept;
  }
}

export const corpusStore = new CorpusStore();
