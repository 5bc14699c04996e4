// The GitHub sign-in status as the page knows it. The title bar's chip reads it;
// the GitHub settings build the sign-in flow and the repository statistics on it.
import { BackendError, type GithubStatus } from '$lib/bridge';
import { githubStatus } from '$lib/bridge/wrappers';

const SIGNED_OUT: GithubStatus = { signedIn: false, username: null, scopes: [] };

export class GithubStore {
  status = $state.raw<GithubStatus | null>(null);
  statusLoading = $state(false);

  async loadStatus(): Promise<void> {
    this.statusLoading = true;
    try {
      this.status = await githubStatus();
    } catch (failure) {
      // Without a keychain nobody can be signed in; any other failure keeps what was known.
      if (failure instanceof BackendError && failure.code === 'keychain_unavailable') this.status = SIGNED_OUT;
    } finally {
      this.statusLoading = false;
    }
  }
}

export const githubStore = new GithubStore();
