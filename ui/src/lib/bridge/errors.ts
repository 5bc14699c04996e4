// How a failed call becomes the English text the user reads. These texts are not
// translated: they name back-end conditions the same way in every language.
import type { AppError } from './types';

/** True exactly for an object whose "code" is a text; nothing else is looked at. */
export function isAppError(value: unknown): value is AppError {
  return typeof value === 'object' && value !== null && typeof (value as { code?: unknown }).code === 'string';
}

function field(error: AppError, name: string): string {
  const value = error[name];
  return value === undefined || value === null ? '' : String(value);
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

export function formatAppError(error: AppError): string {
  switch (error.code) {
    case 'json_parse':
      return `Failed to parse output: ${field(error, 'message')}`;
    case 'io':
      return `I/O error: ${field(error, 'message')}`;
    case 'network':
      return `Network error: ${field(error, 'message')}`;
    case 'http_status':
      return `HTTP ${field(error, 'status')} from ${field(error, 'url')}`;
    case 'invalid_argument':
      return `Invalid argument: ${field(error, 'message')}`;
    case 'internal':
      return `Internal error: ${field(error, 'message')}`;
    case 'paranoid_mode_blocked':
      return `Offline Mode is on — ${field(error, 'feature')} is blocked. Disable it in Settings → Network.`;
    case 'github_rate_limited':
      return `GitHub API rate limit reached. Resets at ${resetTime(error.resetAt)}. Sign in to lift the limit.`;
    case 'keychain_unavailable':
      return `Keychain unavailable: ${field(error, 'message')}`;
    case 'auth_required':
      return 'Sign in to GitHub to use this feature.';
    case 'scope_required':
      return `GitHub permission "${field(error, 'scope')}" required. Sign in again to grant it.`;
    case 'hash_mismatch':
      return `Update aborted: downloaded artifact hash didn't match the manifest (expected ${first12(field(error, 'expected'))}, got ${first12(field(error, 'actual'))}).`;
    case 'signature_verification_failed':
      return `Update aborted: signature verification failed (${field(error, 'message')}).`;
    case 'downgrade_rejected':
      return `Update refused: ${field(error, 'target')} is not newer than the installed version (${field(error, 'current')}).`;
    default:
      // The back end sends no other code; show the code rather than nothing.
      return `Error: ${error.code}`;
  }
}

/** The text shown for any failure: a back-end error's English text, else the value's own text. */
export function errorText(failure: unknown): string {
  if (isAppError(failure)) return formatAppError(failure);
  return String(failure);
}
