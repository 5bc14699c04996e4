// GitHub as the page knows it: the sign-in status (never the token), the device
// flow that signs the user in, and the catalog repository's statistics, cached by
// address for the life of the page.
import { BackendError, errorText, type GithubStatus, type RepoStats } from '$lib/bridge';
import {
  githubRepoStats,
  githubSigninPoll,
  githubSigninStart,
  githubSignout,
  githubStatus
} from '$lib/bridge/wrappers';
import { i18n } from '$lib/i18n/i18n.svelte';
import { ReplyOrder } from '$lib/base/reply-order';
import { toasts } from '$lib/base/toasts.svelte';

const SIGNED_OUT: GithubStatus = { signedIn: false, username: null, scopes: [] };

/** Polls never come closer than this, and slow-down answers never push them past the cap. */
export const MIN_INTERVAL_MS = 5000;
export const MAX_INTERVAL_MS = 60000;
/** How long an outcome stays in the dialog before it closes by itself. */
export const APPROVED_CLOSE_MS = 1500;
export const REFUSED_CLOSE_MS = 2000;

export type SigninState =
  | { kind: 'idle' }
  | { kind: 'starting' }
  | {
      kind: 'waiting';
      userCode: string;
      verificationUri: string;
      deviceCode: string;
      expiresAt: number;
      intervalMs: number;
    }
  | { kind: 'approved'; username: string | null }
  | { kind: 'denied' }
  | { kind: 'expired' }
  | { kind: 'error'; message: string; needsClientId?: boolean };

/** The back end's answer when neither the user nor the build has an OAuth App client ID. */
export function needsClientId(failure: unknown): boolean {
  return (
    failure instanceof BackendError &&
    failure.code === 'internal' &&
    /Client ID of a GitHub OAuth App/.test(String(failure.fields?.message ?? ''))
  );
}

export type RepoStatsEntry =
  | { kind: 'loading' }
  | { kind: 'loaded'; stats: RepoStats }
  | { kind: 'miss' }
  | { kind: 'rateLimited'; resetAt: number }
  | { kind: 'blocked' }
  | { kind: 'error'; message: string };

/** A wait that a cancellation ends at once; it answers whether it ran its full time. */
function wait(ms: number, signal: AbortSignal): Promise<boolean> {
  return new Promise((resolve) => {
    if (signal.aborted) return resolve(false);
    const timer = setTimeout(() => {
      signal.removeEventListener('abort', onAbort);
      resolve(true);
    }, ms);
    const onAbort = () => {
      clearTimeout(timer);
      resolve(false);
    };
    signal.addEventListener('abort', onAbort, { once: true });
  });
}

export class GithubStore {
  status = $state.raw<GithubStatus | null>(null);
  statusLoading = $state(false);
  signinState = $state.raw<SigninState>({ kind: 'idle' });
  /** The last sign-in failed for want of a client ID; a started sign-in clears it. */
  clientIdMissing = $state(false);
  /** Not observed by views: entries are handed out by getRepoStats. */
  repoStatsCache = new Map<string, RepoStatsEntry>();
  pollAborter: AbortController | null = null;
  /** Bumped by every new flow and every cancel, so a late start answer knows it is stale. */
  #flow = 0;
  #statusOrder = new ReplyOrder();

  /** Reads overlap (title bar, settings, after a sign-in or out); an older answer that comes late is dropped. */
  async loadStatus(): Promise<void> {
    const ticket = this.#statusOrder.send();
    this.statusLoading = true;
    try {
      const status = await githubStatus();
      if (this.#statusOrder.take(ticket)) this.status = status;
    } catch (failure) {
      // Without a keychain nobody can be signed in; any other failure keeps what was known.
      const noKeychain = failure instanceof BackendError && failure.code === 'keychain_unavailable';
      if (noKeychain && this.#statusOrder.take(ticket)) this.status = SIGNED_OUT;
    } finally {
      if (this.#statusOrder.isLatest(ticket)) this.statusLoading = false;
    }
  }

  async signIn(): Promise<void> {
    if (this.signinState.kind === 'starting' || this.signinState.kind === 'waiting') return;
    this.signinState = { kind: 'starting' };
    const flow = ++this.#flow;
    let start;
    try {
      start = await githubSigninStart();
    } catch (failure) {
      if (flow !== this.#flow) return;
      this.clientIdMissing = needsClientId(failure);
      this.signinState = {
        kind: 'error',
        message: errorText(failure),
        ...(this.clientIdMissing ? { needsClientId: true } : {})
      };
      return;
    }
    this.clientIdMissing = false;
    // Cancelled while the code was being asked for: no dialog reopens, nothing polls.
    if (flow !== this.#flow) return;
    const expiresAt = Date.now() + start.expiresIn * 1000;
    let intervalMs = Math.max(start.interval, MIN_INTERVAL_MS / 1000) * 1000;
    this.signinState = {
      kind: 'waiting',
      userCode: start.userCode,
      verificationUri: start.verificationUri,
      deviceCode: start.deviceCode,
      expiresAt,
      intervalMs
    };
    const aborter = new AbortController();
    this.pollAborter = aborter;
    const cancelled = () => aborter.signal.aborted;

    for (;;) {
      if (cancelled()) return;
      // The expiry test comes before each wait, so at most one poll goes out after expiry.
      if (Date.now() > expiresAt) {
        this.signinState = { kind: 'expired' };
        return;
      }
      if (!(await wait(intervalMs, aborter.signal)) || cancelled()) return;
      let answer;
      try {
        answer = await githubSigninPoll(start.deviceCode);
      } catch (failure) {
        this.signinState = { kind: 'error', message: errorText(failure) };
        return;
      }
      // An answer already on its way when the user cancelled is still honoured
      // when it ends the flow; a pending or slow-down answer then just stops.
      switch (answer.kind) {
        case 'approved': {
          await this.loadStatus();
          const username = this.status?.username ?? null;
          this.signinState = { kind: 'approved', username };
          toasts.success(username ? i18n.t('github.toast.signedInAs', { username }) : i18n.t('github.toast.signedIn'));
          this.#closeLater(APPROVED_CLOSE_MS);
          return;
        }
        case 'denied':
          this.signinState = { kind: 'denied' };
          toasts.error(i18n.t('github.toast.denied'));
          this.#closeLater(REFUSED_CLOSE_MS);
          return;
        case 'expired':
          this.signinState = { kind: 'expired' };
          toasts.error(i18n.t('github.toast.expired'), i18n.t('github.toast.tryAgain'));
          this.#closeLater(REFUSED_CLOSE_MS);
          return;
        case 'slowDown':
          intervalMs = Math.min(intervalMs * 2, MAX_INTERVAL_MS);
          if (this.signinState.kind === 'waiting') this.signinState = { ...this.signinState, intervalMs };
          break;
        default:
          break;
      }
    }
  }

  #closeLater(ms: number) {
    const shown = this.signinState;
    // Only the outcome that asked for it is closed: a new flow started meanwhile stays.
    setTimeout(() => {
      if (this.signinState === shown) this.cancelSignin();
    }, ms);
  }

  cancelSignin(): void {
    this.#flow += 1;
    this.pollAborter?.abort();
    this.pollAborter = null;
    this.signinState = { kind: 'idle' };
  }

  async signOut(): Promise<void> {
    try {
      await githubSignout();
    } finally {
      // The status is read again either way; only a real sign-out forgets the statistics.
      await this.loadStatus();
    }
    this.repoStatsCache.clear();
  }

  /**
   * The statistics switch changed: what was answered before (refused while it was
   * off) no longer holds. Turning it on asks for the given address at once.
   */
  statsSwitched(enabled: boolean, address: string | null): void {
    this.repoStatsCache.clear();
    if (enabled && address) void this.getRepoStats(address);
  }

  async getRepoStats(address: string): Promise<RepoStatsEntry> {
    const cached = this.repoStatsCache.get(address);
    if (cached) return cached;
    this.repoStatsCache.set(address, { kind: 'loading' });
    let entry: RepoStatsEntry;
    try {
      const stats = await githubRepoStats(address);
      entry = stats ? { kind: 'loaded', stats } : { kind: 'miss' };
    } catch (failure) {
      entry = statsFailure(failure);
    }
    // A sign-out while the request ran emptied the cache: the answer belongs to no one now.
    if (this.repoStatsCache.get(address)?.kind === 'loading') this.repoStatsCache.set(address, entry);
    return entry;
  }
}

function statsFailure(failure: unknown): RepoStatsEntry {
  if (failure instanceof BackendError && failure.fields !== null) {
    if (failure.code === 'github_rate_limited') {
      const resetAt = Number(failure.fields.resetAt);
      return { kind: 'rateLimited', resetAt: Number.isFinite(resetAt) ? resetAt : 0 };
    }
    if (failure.code === 'paranoid_mode_blocked') return { kind: 'blocked' };
    return { kind: 'error', message: failure.code };
  }
  return { kind: 'error', message: errorText(failure) };
}

export const githubStore = new GithubStore();
