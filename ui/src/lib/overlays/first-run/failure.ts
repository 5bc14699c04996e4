// Why a catalog choice failed, in the few plain words the first-run dialog leads
// with; the back end's own text is shown below them as the detail.
import { BackendError, errorText } from '$lib/bridge';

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
