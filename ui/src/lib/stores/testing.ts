// For tests: an install store and its journal over a fresh fake shell, with empty
// local storage and replies for every call the store makes, each of which a test
// may replace.
import type { FakeReply, FakeShell } from '$lib/bridge/fake';
import { useFakeShell } from '$lib/bridge/testing';
import { ActivityLog } from './activity.svelte';
import { CorpusStore } from './corpus.svelte';
import { InstallStore } from './install.svelte';

export function journalledInstallStore(replies: Record<string, FakeReply | FakeReply[]> = {}): {
  fake: FakeShell;
  activity: ActivityLog;
  store: InstallStore;
} {
  localStorage.clear();
  const fake = useFakeShell({
    replies: {
      installs_reconcile: { value: [] },
      tools_list: { value: [] },
      install_agent: { value: {} },
      uninstall_agent: { value: { backups: [] } },
      update_agent: { value: null },
      track_agent: { value: null },
      ...replies
    }
  });
  const activity = new ActivityLog();
  return { fake, activity, store: new InstallStore(activity, new CorpusStore()) };
}
