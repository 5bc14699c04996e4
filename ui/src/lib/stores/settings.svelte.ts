// The page's copy of the user's settings. Saves are optimistic and chained: each
// save is sent only after the one before it has answered, built on the record the
// back end last confirmed, so a failed save takes back only its own change.
import { BackendError, errorText, type Settings } from '$lib/bridge';
import { settingsGet, settingsReset, settingsSet } from '$lib/bridge/wrappers';

/**
 * The back end's defaults, as the page stands in for them before a record has
 * arrived or while the file is unreadable. The two members the page never sets
 * itself are left out, so a record saved from these takes the back end's own:
 * `skippedUpdateVersions` (an empty list) and `githubClientId` (the build's, which
 * only the back end knows). Its tests hold it to `settings_reset`'s answer.
 */
export const DEFAULT_SETTINGS: Readonly<Settings> = {
  paranoidMode: false,
  catalogStaleBannerDays: 14,
  caskIconMode: 'all',
  trendingTtlMinutes: 60,
  githubEnabled: false,
  aiFeaturesEnabled: true,
  updateAutoCheck: false,
  enhancedTrendingEnabled: false,
  vulnerabilityScanningEnabled: false,
  liveEnrichmentEnabled: false,
  toolPaths: {}
};

function defaults(): Settings {
  return structuredClone(DEFAULT_SETTINGS);
}

/** What the store records of a failure: a back-end error's code, else the failure's text. */
function codeOrText(failure: unknown): string {
  return failure instanceof BackendError && failure.fields !== null ? failure.code : errorText(failure);
}

function isBackend(failure: unknown, code: string): failure is BackendError {
  return failure instanceof BackendError && failure.fields !== null && failure.code === code;
}

export class SettingsStore {
  data = $state.raw<Settings | null>(null);
  loading = $state(false);
  error = $state<string | null>(null);
  corruptOnDisk = $state(false);
  effective = $derived<Settings>(this.data ?? defaults());

  /** The record the back end last answered (or the defaults it stands for); null before any. */
  #confirmed: Settings | null = null;
  /** Patches sent or waiting, oldest first; the view shows them over the confirmed record. */
  #pending: { patch: Partial<Settings> }[] = [];
  #chain: Promise<void> = Promise.resolve();
  #running = 0;

  #begin() {
    this.#running += 1;
    this.loading = true;
  }

  #end() {
    this.#running -= 1;
    this.loading = this.#running > 0;
  }

  #redraw() {
    if (this.#confirmed === null && this.#pending.length === 0) {
      this.data = null;
      return;
    }
    let record = this.#confirmed ?? defaults();
    for (const { patch } of this.#pending) record = { ...record, ...patch };
    this.data = record;
  }

  /**
   * A link of the chain too: a save asked for before the record has arrived must be
   * built on the stored record, not on the defaults, and a read answered after a save
   * must not bring back the record from before it.
   */
  load(): Promise<void> {
    // With nothing under way the read goes out at once, beside the other start-up requests.
    const idle = this.#running === 0;
    this.#begin();
    this.error = null;
    const read = async () => {
      try {
        this.#confirmed = await settingsGet();
        this.corruptOnDisk = false;
      } catch (failure) {
        if (isBackend(failure, 'internal')) {
          // The back end's unreadable-file state: show the defaults it will write on save.
          this.corruptOnDisk = true;
          this.#confirmed = defaults();
          this.error = failure.detail ?? '';
        } else {
          this.error = codeOrText(failure);
        }
      } finally {
        this.#redraw();
        this.#end();
      }
    };
    const run = idle ? read() : this.#chain.then(read);
    this.#chain = run;
    return run;
  }

  save(patch: Partial<Settings>): Promise<void> {
    const entry = { patch };
    this.#pending.push(entry);
    this.#redraw();
    this.#begin();
    this.error = null;
    const run = this.#chain.then(async () => {
      const next = { ...(this.#confirmed ?? defaults()), ...patch };
      try {
        this.#confirmed = await settingsSet(next);
        this.corruptOnDisk = false;
      } catch (failure) {
        this.error = isBackend(failure, 'invalid_argument') ? (failure.detail ?? '') : codeOrText(failure);
      } finally {
        this.#pending.splice(this.#pending.indexOf(entry), 1);
        this.#redraw();
        this.#end();
      }
    });
    this.#chain = run;
    return run;
  }

  /** A link of the same chain as the saves: a save asked for after it lands after the defaults. */
  reset(): Promise<void> {
    this.#begin();
    this.error = null;
    const run = this.#chain.then(async () => {
      try {
        this.#confirmed = await settingsReset();
        this.corruptOnDisk = false;
        this.#redraw();
      } catch (failure) {
        this.error = codeOrText(failure);
      } finally {
        this.#end();
      }
    });
    this.#chain = run;
    return run;
  }

  /**
   * One read-modify-write step of the same chain, for a change that must start from
   * the stored record rather than from this page's copy (the Tools section's custom
   * install location changes `toolPaths` this way). Reads the settings afresh, applies
   * `change` and saves the whole record; a save asked for before it lands first and
   * one asked for after it builds on its result, so no change is lost to a race.
   * Resolves with the stored record; a failure goes on to the caller, which reports
   * it (the Network tab's `error` line is not about this write).
   */
  update(change: (stored: Settings) => Settings): Promise<Settings> {
    this.#begin();
    const run = this.#chain.then(async () => {
      try {
        const stored = await settingsSet(change(await settingsGet()));
        this.#confirmed = stored;
        this.corruptOnDisk = false;
        this.#redraw();
        return stored;
      } finally {
        this.#end();
      }
    });
    // The chain goes on after a failed step, as it does after a failed save.
    this.#chain = run.then(
      () => {},
      () => {}
    );
    return run;
  }
}

export const settingsStore = new SettingsStore();
