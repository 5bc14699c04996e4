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

export class UpdateStore {
  lastChecked = $state<number | null>(null);
  available = $state.raw<UpdateOffer | null>(null);
  checking = $state(false);
  installing = $state(false);
  installComplete = $state(false);
  error = $state<string | null>(null);

  async checkNow(): Promise<void> {
    if (this.checking) return;
    this.checking = true;
    this.error = null;
    try {
      const outcome = await updateCheckNow();
      this.lastChecked = Date.now();
      if (outcome.kind === 'available') {
        const { version, currentVersion, notes, pubDate, skipped } = outcome;
        this.available = { version, currentVersion, notes, pubDate, skipped };
      } else {
        this.available = null;
      }
    } catch (failure) {
      this.lastChecked = Date.now();
      if (failure instanceof BackendError && failure.code === 'paranoid_mode_blocked') {
        // Offline Mode refused the check: nothing to show, and no offer can be installed.
        this.available = null;
        this.error = null;
      } else {
        // The offer found earlier stays, so that it can still be installed.
        this.error = errorText(failure);
      }
    } finally {
      this.checking = false;
    }
  }

  async install(version: string): Promise<void> {
    if (this.installing) return;
    this.installing = true;
    this.installComplete = false;
    this.error = null;
    try {
      await updateInstall(version);
      this.installComplete = true;
    } catch (failure) {
      this.error = errorText(failure);
    } finally {
      this.installing = false;
    }
  }

  async skip(version: string): Promise<void> {
    this.available = null;
    try {
      await updateSkip(version);
    } catch (failure) {
      this.error = errorText(failure);
    }
  }

  async relaunch(): Promise<void> {
    try {
      await updateRelaunch();
    } catch (failure) {
      this.error = errorText(failure);
    }
  }

  clearError(): void {
    this.error = null;
  }
}

export const updateStore = new UpdateStore();
