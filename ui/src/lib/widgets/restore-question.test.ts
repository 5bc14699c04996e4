import { beforeEach, describe, expect, it, vi } from 'vitest';
import { toasts } from '$lib/base/toasts.svelte';
import type { BackupRestore } from '$lib/bridge/commands';
import type { InstallStore } from '$lib/stores/install.svelte';
import { RestoreQuestion, knownChanged } from './restore-question.svelte';

const backup = { path: '/d/backups/a.md.1.bak', slug: 'a', tool: 'claudeCode', projectPath: null };
const row = (state: string) => ({ slug: 'a', tool: 'claudeCode', projectPath: null, state });

function fakeStore(state: string, answers: Array<BackupRestore | Error>) {
  const restoreBackup = vi.fn(async () => {
    const next = answers.shift();
    if (next instanceof Error) throw next;
    return next as BackupRestore;
  });
  return { store: { installed: [row(state)], restoreBackup } as unknown as InstallStore, restoreBackup };
}

beforeEach(() => {
  for (const notice of [...toasts.items]) toasts.dismiss(notice.id);
});

describe('knownChanged', () => {
  it('is true for a file edited by hand or not ours, for the same install only', () => {
    expect(knownChanged({ installed: [row('modified')] } as never, backup)).toBe(true);
    expect(knownChanged({ installed: [row('foreign')] } as never, backup)).toBe(true);
    expect(knownChanged({ installed: [row('current')] } as never, backup)).toBe(false);
    expect(knownChanged({ installed: [row('modified')] } as never, { ...backup, projectPath: '/p' })).toBe(false);
  });
});

describe('RestoreQuestion', () => {
  it('asks the plain question for an unchanged file and notes the restore', async () => {
    const { store, restoreBackup } = fakeStore('current', [
      { restored: true, dest: '/h/a.md', destChanged: false, tracked: true, backups: [] }
    ]);
    const question = new RestoreQuestion(store);
    question.ask(backup);
    expect(question.pending).toEqual({ backup, changed: false });
    await question.confirm();
    expect(restoreBackup).toHaveBeenCalledWith(backup, false);
    expect(question.pending).toBeNull();
    expect(question.busy).toBeNull();
    expect(toasts.items.map((notice) => notice.kind)).toEqual(['success']);
  });

  it('asks the replace question when the back end finds the file changed meanwhile', async () => {
    const { store, restoreBackup } = fakeStore('current', [
      { restored: false, dest: '/h/a.md', destChanged: true, tracked: true, backups: [] },
      { restored: true, dest: '/h/a.md', destChanged: true, tracked: true, backups: ['/d/backups/a.md.2.bak'] }
    ]);
    const question = new RestoreQuestion(store);
    question.ask(backup);
    await question.confirm();
    expect(question.pending).toEqual({ backup, changed: true });
    expect(toasts.items).toHaveLength(0);
    await question.confirm();
    expect(restoreBackup).toHaveBeenLastCalledWith(backup, true);
    expect(question.pending).toBeNull();
  });

  it('asks the replace question first for a file known to be edited, and reports a failure', async () => {
    const { store, restoreBackup } = fakeStore('modified', [new Error('refused')]);
    const question = new RestoreQuestion(store);
    question.ask(backup);
    expect(question.pending?.changed).toBe(true);
    question.cancel();
    expect(question.pending).toBeNull();
    question.ask(backup);
    await question.confirm();
    expect(restoreBackup).toHaveBeenCalledWith(backup, true);
    expect(toasts.items.map((notice) => notice.kind)).toEqual(['error']);
  });
});
