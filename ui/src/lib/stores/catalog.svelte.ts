// Where the agent catalog lives and in what state it is. Every change of catalog
// has the corpus store load the catalog again.
import {
  invoke,
  errorText,
  type CatalogDetection,
  type CatalogSource,
  type CatalogStatus,
  type CatalogUpdateCheck
} from '$lib/bridge';
import { corpusStore, type CorpusStore } from './corpus.svelte';
import { ReplyOrder } from '$lib/base/reply-order';

export class CatalogStore {
  source = $state.raw<CatalogSource>({ kind: 'bundled' });
  /** Starts true so that the first-run dialog waits for the back end to say otherwise. */
  configured = $state(true);
  status = $state.raw<CatalogStatus | null>(null);
  updateCheck = $state.raw<CatalogUpdateCheck | null>(null);
  checking = $state(false);
  detection = $state.raw<CatalogDetection | null>(null);
  busy = $state(false);
  scanning = $state(false);
  error = $state<string | null>(null);
  sourcePath = $derived(this.source.kind === 'bundled' ? null : this.source.path);

  #corpus: CorpusStore;
  #sourceOrder = new ReplyOrder();
  #statusOrder = new ReplyOrder();

  constructor(corpus: CorpusStore = corpusStore) {
    this.#corpus = corpus;
  }

  // Answers come back in any order: a read sent before a newer read, or before a change
  // of source was confirmed, must not bring back what it saw.
  async load(): Promise<void> {
    const ticket = this.#sourceOrder.send();
    try {
      const [source, configured] = await Promise.all([invoke('catalog_source_get'), invoke('catalog_configured')]);
      if (!this.#sourceOrder.take(ticket)) return;
      this.source = source;
      this.configured = configured;
    } catch {
      // Start-up must not block on this: the source stays the bundled copy, the dialog stays away.
    }
  }

  async loadStatus(): Promise<void> {
    const ticket = this.#statusOrder.send();
    try {
      const status = await invoke('catalog_status');
      if (this.#statusOrder.take(ticket)) this.status = status;
    } catch (failure) {
      if (this.#statusOrder.take(ticket)) this.error = errorText(failure);
    }
  }

  async checkUpdates(): Promise<void> {
    this.checking = true;
    this.error = null;
    try {
      this.updateCheck = await invoke('catalog_check_updates');
    } catch (failure) {
      this.error = errorText(failure);
    } finally {
      this.checking = false;
    }
  }

  async detect(scan = false): Promise<void> {
    this.error = null;
    if (scan) this.scanning = true;
    try {
      this.detection = await invoke('catalog_detect', { scan });
    } catch (failure) {
      this.error = errorText(failure);
    } finally {
      this.scanning = false;
    }
  }

  async #change(send: () => Promise<unknown>, accepted: () => Promise<void> | void): Promise<void> {
    this.busy = true;
    this.error = null;
    try {
      try {
        await send();
      } catch (failure) {
        this.error = errorText(failure);
        throw failure;
      }
      await accepted();
      await this.#corpus.reload();
      await this.loadStatus();
    } finally {
      this.busy = false;
    }
  }

  setSource(source: CatalogSource): Promise<void> {
    return this.#change(
      () => invoke('catalog_source_set', { source }),
      () => {
        // Counts as the newest read: one still under way saw the source before this.
        this.#sourceOrder.take(this.#sourceOrder.send());
        this.source = source;
        this.configured = true;
        this.updateCheck = null;
      }
    );
  }

  useBundled(): Promise<void> {
    return this.setSource({ kind: 'bundled' });
  }

  useClone(path: string, manage: boolean): Promise<void> {
    return this.setSource({ kind: 'userClone', path, manage });
  }

  provisionManaged(): Promise<void> {
    return this.#change(
      () => invoke('catalog_provision_managed'),
      async () => {
        this.configured = true;
        this.updateCheck = null;
        await this.load();
      }
    );
  }

  pull(): Promise<void> {
    return this.#change(
      () => invoke('catalog_pull'),
      () => {
        this.updateCheck = null;
      }
    );
  }
}

export const catalogStore = new CatalogStore();
