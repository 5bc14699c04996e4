import { beforeEach, describe, expect, it } from 'vitest';
import { settle, useFakeShell } from '$lib/bridge/testing';
import type { FakeShell } from '$lib/bridge/fake';
import { actWithNotice, successWithBackups, updateWithNotice } from './install-notices';
import { toasts } from '$lib/base/toasts.svelte';

let fake: FakeShell;

beforeEach(() => {
  toasts.items.splice(0);
  fake = useFakeShell({
    replies: { reveal_path: { value: null }, installs_reconcile: { value: [] }, tools_list: { value: [] } }
  });
});

describe('the notice of a run that replaced files', () => {
  it.each([
    { backups: [], body: undefined, title: 'Updated X', shownBody: undefined, action: false },
    {
      backups: ['/d/b/x.md.1.bak'],
      body: undefined,
      title: 'Updated X · 1 backup kept',
      shownBody: '/d/b/x.md.1.bak',
      action: true
    },
    {
      backups: ['/d/b/x.1.bak', '/d/b/y.1.bak'],
      body: 'Codex',
      title: 'Updated X · 2 backups kept',
      shownBody: 'Codex',
      action: true
    }
  ])('with $backups.length copies reads "$title"', ({ backups, body, title, shownBody, action }) => {
    successWithBackups('Updated X', backups, body);
    expect(toasts.items[0]).toMatchObject({ kind: 'success', title, body: shownBody });
    expect(toasts.items[0].action !== undefined).toBe(action);
  });

  it('shows the first copy in the file manager, and says so when that fails', async () => {
    const id = successWithBackups('Updated X', ['/d/b/x.md.1.bak', '/d/b/y.md.1.bak']);
    await toasts.invokeAction(id);
    expect(fake.calls.filter((call) => call.name === 'reveal_path').map((call) => call.args)).toEqual([
      { path: '/d/b/x.md.1.bak' }
    ]);
    fake.script('reveal_path', { error: { code: 'io', message: 'no opener' } });
    await toasts.invokeAction(successWithBackups('Updated X', ['/d/b/x.md.1.bak']));
    await settle();
    expect(toasts.items.map((item) => [item.kind, item.title, item.body])).toEqual([
      ['error', 'Could not open folder', 'I/O error: no opener']
    ]);
  });
});

describe('updating one install', () => {
  const target = { slug: 'a', tool: 'claudeCode', projectPath: '/p/app', name: 'Alpha' };
  it.each([
    {
      reply: { value: { backups: ['/d/backups/a.md.1.bak'] } },
      done: true,
      notice: ['success', 'Updated Alpha · 1 backup kept', '/d/backups/a.md.1.bak']
    },
    { reply: { value: { backups: [] } }, done: true, notice: ['success', 'Updated Alpha', undefined] },
    {
      reply: { error: { code: 'io', message: 'read-only' } },
      done: false,
      notice: ['error', 'Action failed', 'I/O error: read-only']
    }
  ])('answers $done and shows $notice', async ({ reply, done, notice }) => {
    fake.script('update_agent', reply);
    await expect(updateWithNotice(target)).resolves.toBe(done);
    expect(fake.calls.find((call) => call.name === 'update_agent')?.args).toEqual({
      slug: 'a',
      tool: 'claudeCode',
      projectPath: '/p/app'
    });
    expect(toasts.items.map((item) => [item.kind, item.title, item.body])).toEqual([notice]);
  });
});

describe('tracking or removing one install', () => {
  const target = { slug: 'a', tool: 'codex', projectPath: null, name: 'Alpha' };
  it.each([
    { kind: 'track', command: 'track_agent', title: 'Tracking Alpha' },
    { kind: 'uninstall', command: 'uninstall_agent', title: 'Removed Alpha' }
  ] as const)('sends $command and says "$title", or why it failed', async ({ kind, command, title }) => {
    fake.script(command, { value: { backups: [] } });
    await expect(actWithNotice(kind, target)).resolves.toBe(true);
    expect(fake.calls.find((call) => call.name === command)?.args).toEqual({
      slug: 'a',
      tool: 'codex',
      projectPath: null
    });
    fake.script(command, { error: { code: 'io', message: 'busy' } });
    await expect(actWithNotice(kind, target)).resolves.toBe(false);
    expect(toasts.items.map((item) => [item.kind, item.title])).toEqual([
      ['success', title],
      ['error', 'Action failed']
    ]);
  });
});
