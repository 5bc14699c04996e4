// Why a catalog choice failed, in the few plain words the first-run dialog leads
// with; the back end's own text is shown below them as the detail.
import { BackendError, errorText } from '$lib/bridge';
import type { TextKey } from '$lib/i18n/en';

export type CatalogChoice = 'managed' | 'clone' | 'bundled';
export type FailureReason = 'network' | 'offline' | 'notCatalog' | 'other';

// What git and the download say when there is no way out to the network.
const NO_NETWORK =
  /could not resolve host|unable to access|network is unreachable|no route to host|connection (?:refused|timed out|reset)|failed to connect|temporary failure in name resolution|remote stopped answering/i;

export function failureReason(failure: unknown): FailureReason {
  const error = BackendError.from(failure);
  if (error.code === 'paranoid_mode_blocked') return 'offline';
  if (error.code === 'network') return 'network';
  if (error.code === 'invalid_argument' && /look like an? .*catalog|holds no agent/i.test(error.message))
    return 'notCatalog';
  return NO_NETWORK.test(errorText(failure)) ? 'network' : 'other';
}

/**
 * The detail under the plain words: the back end's own sentence. A refused
 * argument (a folder that is no catalog) reads without the developer's
 * "Invalid argument:" before it; other failures keep their kind, which says
 * where to look ("Network error: …").
 */
export function failureDetail(failure: unknown): string {
  const error = BackendError.from(failure);
  return error.code === 'invalid_argument' && error.detail ? error.detail : errorText(failure);
}

/**
 * The advice after a refused choice, for what refused it: a folder without
 * agents wants another folder, not the network; a clone that could not be made
 * can wait while the bundled snapshot serves. The bundled snapshot itself has
 * nothing to fall back to.
 */
export function adviceKey(choice: CatalogChoice, reason: FailureReason): TextKey | null {
  if (choice === 'bundled') return null;
  if (choice === 'managed' || reason === 'network' || reason === 'offline') return 'firstRun.tryBundled';
  return reason === 'notCatalog' ? 'firstRun.adviceNotCatalog' : 'firstRun.adviceOtherFolder';
}
