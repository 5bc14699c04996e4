// Where the agent catalog lives and in what state it is. Every change of catalog
// has the corpus store load the catalog again.
import {
  invoke,
  errorText,
  type CatalogDetection,
  type CatalogSource,
  type CatalogStatus,
  type CatalogUpdateCheck,
  type CorpusMeta
} from '$lib/bridge';
import { agentCount } from '$lib/i18n/counts';
import { i18n } from '$lib/i18n/i18n.svelte';
import { corpusStore, type CorpusStore } from './corpus.svelte';
import { installStore, type InstallStore } from './install.svelte';
import { ReplyOrder } from '$lib/base/reply-order';

/** Whether two sources name the same catalog; the manage flag is a setting of it, not another catalog. */
export function sameCatalog(a: CatalogSource, b: CatalogSource): boolean {
  if (a.kind === 'bundled' || b.kind === 'bundled') return a.kind === b.kind;
  return a.path.replace(/\/+$/, '') === b.path.replace(/\/+$/, '');
}

/** "212 agents · 84 divisions": what a catalog holds, for the notice that says it is in use. */
export function catalogCounts(agents: number, divisions: number): string {
  return `${agentCount(agents)} · ${i18n.count(divisions, 'common.division')}`;
}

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
  /** Whether a source is the one in use: the same catalog, whatever its manage flag. */
  isActive = (source: CatalogSource) => sameCatalog(source, this.source);
  /** What the catalog in use holds, as the notice after a change says it. */
  countsText = (meta: CorpusMeta) => catalogCounts(meta.count, this.#corpus.tiles.length);

  #corpus: CorpusStore;
  #installs: InstallStore;
  #sourceOrder = new ReplyOrder();
  #statusOrder = new ReplyOrder();

  constructor(corpus: CorpusStore = corpusStore, installs: InstallStore = installStore) {
    this.#corpus = corpus;
    this.#installs = installs;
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

  // Answers what the back end said of the new catalog. The installs are read again
  // too: their states and names follow the catalog they are compared with.
  async #change(send: () => Promise<CorpusMeta>, accepted: () => Promise<void> | void): Promise<CorpusMeta> {
    this.busy = true;
    this.error = null;
    try {
      let meta: CorpusMeta;
      try {
        meta = await send();
      } catch (failure) {
        this.error = errorText(failure);
        throw failure;
      }
      await accepted();
      await this.#corpus.reload();
      void this.#installs.rescan();
      await this.loadStatus();
      return meta;
    } finally {
      this.busy = false;
    }
  }

  /**
   * A fresh look at the disk: the catalog, when it is a folder of the user's own
   * that may have been edited by hand, and then the installs, which are compared
   * with it. The back end keeps the catalog it built and never compares it with the
   * disk; setting the same source again rebuilds it from the folder. The
   * application's own copy does not change on the disk and is not read again, nor
   * is a catalog while a change of catalog runs. A catalog that no longer reads
   * stays as it was, with the reason in `error`.
   */
  async rescan(): Promise<void> {
    const source = this.source;
    if (source.kind !== 'bundled' && !this.busy) {
      this.busy = true;
      this.error = null;
      let rebuilt = false;
      try {
        await invoke('catalog_source_set', { source });
        rebuilt = true;
      } catch (failure) {
        this.error = errorText(failure);
      } finally {
        this.busy = false;
      }
      if (rebuilt) {
        await this.#corpus.refresh();
        void this.loadStatus();
      }
    }
    await this.#installs.rescan();
  }

  setSource(source: CatalogSource): Promise<CorpusMeta> {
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

  useBundled(): Promise<CorpusMeta> {
    return this.setSource({ kind: 'bundled' });
  }

  useClone(path: string, manage: boolean): Promise<CorpusMeta> {
    return this.setSource({ kind: 'userClone', path, manage });
  }

  provisionManaged(): Promise<CorpusMeta> {
    return this.#change(
      () => invoke('catalog_provision_managed'),
      async () => {
        this.configured = true;
        this.updateCheck = null;
        await this.load();
      }
    );
  }

  pull(): Promise<CorpusMeta> {
    return this.#change(
      () => invoke('catalog_pull'),
      () => {
        this.updateCheck = null;
      }
    );
  }
}

export const catalogStore = new CatalogStore();
