// The application's own updates as the page sees them: a check the user asks for,
// the offer it found, and that offer carried through install and relaunch. The page
// never checks by itself; the back end's daily check keeps its result to itself.
import { BackendError, errorText } from '$lib/bridge';
import { updateCheckNow, updateInstall, updateRelaunch, updateSkip } from '$lib/bridge/wrappers';
import { APP_REPOSITORY_URL } from '$lib/base/constants';

/** The release page of a version. The version comes from the manifest, so it is encoded. */
export const releaseNotesUrl = (version: string) =>
  `${APP_REPOSITORY_URL}/releases/tag/v${encodeURIComponent(version)}`;

export interface UpdateOffer {
  version: string;
  currentVersion: string;
  notes?: string;
  pubDate?: string;
  /** Skipped by the user before; the offer is shown all the same. */
  skipped: boolean;
}

/** What the last check found, so that every outcome can be shown: none before a check. */
export type CheckOutcome = 'upToDate' | 'available' | 'failed' | null;

export class UpdateStore {
  lastChecked = $state<number | null>(null);
  checkOutcome = $state<CheckOutcome>(null);
  available = $state.raw<UpdateOffer | null>(null);
  checking = $state(false);
  installing = $state(false);
  installComplete = $state(false);
  error = $state<string | null>(null);
  /** Which call set `error`: a failed check is shown beside Check now, the others with the offer. */
  errorSource = $state<'check' | 'install' | 'skip' | 'relaunch' | null>(null);

  #fail(source: 'check' | 'install' | 'skip' | 'relaunch', failure: unknown) {
    this.error = errorText(failure);
    this.errorSource = source;
  }

  async checkNow(): Promise<void> {
    if (this.checking) return;
    this.checking = true;
    this.clearError();
    try {
      const outcome = await updateCheckNow();
      this.lastChecked = Date.now();
      if (outcome.kind === 'available') {
        const { version, currentVersion, notes, pubDate, skipped } = outcome;
        this.available = { version, currentVersion, notes, pubDate, skipped };
        this.checkOutcome = 'available';
      } else {
        this.available = null;
        this.checkOutcome = 'upToDate';
      }
    } catch (failure) {
      this.lastChecked = Date.now();
      if (failure instanceof BackendError && failure.code === 'paranoid_mode_blocked') {
        // Offline Mode refused the check: nothing to show, and no offer can be installed.
        this.available = null;
        this.clearError();
        this.checkOutcome = null;
      } else {
        // The offer found earlier stays, so that it can still be installed.
        this.#fail('check', failure);
        this.checkOutcome = 'failed';
      }
    } finally {
      this.checking = false;
    }
  }

  async install(version: string): Promise<void> {
    if (this.installing) return;
    this.installing = true;
    this.installComplete = false;
    this.clearError();
    try {
      await updateInstall(version);
      this.installComplete = true;
    } catch (failure) {
      this.#fail('install', failure);
    } finally {
      this.installing = false;
    }
  }

  async skip(version: string): Promise<void> {
    this.available = null;
    try {
      await updateSkip(version);
    } catch (failure) {
      this.#fail('skip', failure);
    }
  }

  async relaunch(): Promise<void> {
    try {
      await updateRelaunch();
    } catch (failure) {
      this.#fail('relaunch', failure);
    }
  }

  clearError(): void {
    this.error = null;
    this.errorSource = null;
  }
}

export const updateStore = new UpdateStore();
