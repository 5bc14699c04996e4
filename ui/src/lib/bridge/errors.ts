// How a failed call becomes the English text the user reads. These texts are not
// translated: they name back-end conditions the same way in every language.
import type { AppError, AppErrorCode } from './types';

/**
 * The shell's refusals arrive as plain text. An argument error (a missing or
 * ill-typed argument) reads "invalid args …"; every other text (an unknown command,
 * a service the window may not use, an address the opener refuses, a failing
 * dialog, a broken channel) is a refusal of the shell.
 */
export type ShellRefusalCode = 'invalid_args' | 'shell_refused';
export type BackendErrorCode = AppErrorCode | ShellRefusalCode;

/** True exactly for an object whose "code" is a text; nothing else is looked at. */
export function isAppError(value: unknown): value is AppError {
  if (value instanceof BackendError) return value.fields !== null;
  return typeof value === 'object' && value !== null && typeof (value as { code?: unknown }).code === 'string';
}

function field(error: AppError, name: string): string {
  const value = error[name];
  return value === undefined || value === null ? '' : String(value);
}

/**
 * What the user was doing when the network gate said no, by the gate's label for it.
 * A label this table does not know is not shown as it stands (it names a command).
 * Its tests hold it to the labels the back end's gated commands send.
 */
export const BLOCKED_ACTIONS: Readonly<Record<string, string>> = {
  corpus_refresh: 'Catalog refresh',
  catalog_pull: 'Catalog refresh',
  catalog_check_updates: 'Checking the catalog for updates',
  catalog_provision_managed: 'Downloading the catalog',
  update_check: 'Checking for app updates',
  github_signin: 'GitHub sign-in',
  github_repo_stats: 'Loading repository statistics',
  github_is_starred: 'Reading the repository star',
  github_star: 'Starring the repository',
  github_unstar: 'Unstarring the repository',
  github_watch: 'Watching the repository',
  github_unwatch: 'Unwatching the repository',
  github_create_issue: 'Filing an issue'
};

export function blockedAction(feature: string): string {
  return Object.hasOwn(BLOCKED_ACTIONS, feature) ? BLOCKED_ACTIONS[feature] : 'This network request';
}

function first12(text: string): string {
  return `${[...text].slice(0, 12).join('')}…`;
}

function resetTime(resetAt: unknown): string {
  const seconds = typeof resetAt === 'number' ? resetAt : Number(resetAt);
  if (!Number.isFinite(seconds) || seconds <= 0) return 'soon';
  // The desktop's own locale, not the interface language.
  return new Date(seconds * 1000).toLocaleTimeString();
}

/** A code's text, given the back end's error object and its fields as texts ('' when absent). */
type ErrorPresenter = (field: (name: string) => string, error: AppError) => string;

/**
 * The text of every code the back end sends, one row each: a code added to
 * `AppErrorCode` does not compile until it has its row here.
 */
const ERROR_TEXTS: Record<AppErrorCode, ErrorPresenter> = {
  json_parse: (field) => `Failed to parse output: ${field('message')}`,
  io: (field) => `I/O error: ${field('message')}`,
  network: (field) => `Network error: ${field('message')}`,
  http_status: (field) => `HTTP ${field('status')} from ${field('url')}`,
  invalid_argument: (field) => `Invalid argument: ${field('message')}`,
  internal: (field) => `Internal error: ${field('message')}`,
  paranoid_mode_blocked: (field) =>
    `Offline Mode is on — ${blockedAction(field('feature'))} is blocked. Disable it in Settings → Network.`,
  github_rate_limited: (_field, error) =>
    `GitHub API rate limit reached. Resets at ${resetTime(error.resetAt)}. Sign in to lift the limit.`,
  keychain_unavailable: (field) => `Keychain unavailable: ${field('message')}`,
  auth_required: () => 'Sign in to GitHub to use this feature.',
  scope_required: (field) => `GitHub permission "${field('scope')}" required. Sign in again to grant it.`,
  hash_mismatch: (field) =>
    `Update aborted: downloaded artifact hash didn't match the manifest (expected ${first12(field('expected'))}, got ${first12(field('actual'))}).`,
  signature_verification_failed: (field) => `Update aborted: signature verification failed (${field('message')}).`,
  downgrade_rejected: (field) =>
    `Update refused: ${field('target')} is not newer than the installed version (${field('current')}).`
};

export function formatAppError(error: AppError): string {
  // The back end sends no other code; an unknown one is shown as it stands rather than nothing.
  if (!Object.hasOwn(ERROR_TEXTS, error.code)) return `Error: ${error.code}`;
  return ERROR_TEXTS[error.code]((name) => field(error, name), error);
}

/**
 * Every failure that comes back from the shell, whatever its shape: the back end's
 * error object, an argument error or another refusal of the shell as text. Its
 * message is the English text the user reads; stores branch on `code`, never on the
 * text.
 */
export class BackendError extends Error {
  override readonly name = 'BackendError';
  readonly code: BackendErrorCode;
  /** The back end's error object as it was sent; null for the shell's texts. */
  readonly fields: Readonly<AppError> | null;

  constructor(failure: AppError | string) {
    const fromShell = typeof failure === 'string';
    super(fromShell ? failure : formatAppError(failure));
    this.fields = fromShell ? null : { ...failure };
    this.code = fromShell ? (failure.startsWith('invalid args') ? 'invalid_args' : 'shell_refused') : failure.code;
  }

  /** The failure value the shell gave, as a BackendError (one already made is kept). */
  static from(failure: unknown): BackendError {
    if (failure instanceof BackendError) return failure;
    if (isAppError(failure)) return new BackendError(failure);
    if (failure instanceof Error) return new BackendError(failure.message);
    if (typeof failure === 'object' && failure !== null) return new BackendError(JSON.stringify(failure));
    return new BackendError(String(failure));
  }

  /** The back end's own "message" member, unformatted; null when it sent none. */
  get detail(): string | null {
    const message = this.fields?.message;
    return typeof message === 'string' ? message : null;
  }
}

/** The text shown for any failure: a back-end error's English text, else the value's own text. */
export function errorText(failure: unknown): string {
  if (failure instanceof BackendError) return failure.message;
  if (isAppError(failure)) return formatAppError(failure);
  return String(failure);
}
