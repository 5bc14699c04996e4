import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { COMMAND_NAMES } from './commands';
import { BackendError } from './errors';
import { installFakeShell, type FakeShell } from './fake';
import { createWebkitTransport } from './webkit';
import { invoke, openDialog, resetBridge, subscribeEvent } from './index';
import { backEndList } from '../../../tests/fixtures/back-end';

let host: Record<string, any>;
let fake: FakeShell;

beforeEach(() => {
  host = {};
  fake = installFakeShell(host, { replies: { app_version: { value: '0.3.0' } } });
  resetBridge(createWebkitTransport(host));
});
afterEach(() => resetBridge(null));

describe('invoke', () => {
  it('sends an empty object for a command without arguments', async () => {
    await expect(invoke('app_version')).resolves.toBe('0.3.0');
    expect(fake.calls[0]).toMatchObject({ kind: 'invoke', name: 'app_version', args: {} });
  });

  it('passes a null optional argument through', async () => {
    fake.script('uninstall_agent', { value: { backups: [] } });
    await invoke('uninstall_agent', { slug: 'a', tool: 'claudeCode', projectPath: null });
    expect(fake.calls[0].args).toEqual({ slug: 'a', tool: 'claudeCode', projectPath: null });
  });

  it('rejects with one BackendError carrying the error object or the shell text unchanged', async () => {
    fake.script('settings_get', { error: { code: 'internal', message: 'x' } });
    const failure = await invoke('settings_get').catch((error) => error);
    expect(failure).toBeInstanceOf(BackendError);
    expect(failure).toMatchObject({ code: 'internal', fields: { code: 'internal', message: 'x' }, detail: 'x' });
    await expect(invoke('tools_list')).rejects.toMatchObject({
      code: 'shell_refused',
      fields: null,
      message: 'Command tools_list not found'
    });
  });

  it('reads a reply given as JSON text, and a rejected reply as its message', async () => {
    const post = vi.fn();
    const transport = createWebkitTransport({ webkit: { messageHandlers: { duzoza: { postMessage: post } } } });
    post.mockResolvedValueOnce(JSON.stringify({ ok: true, value: [1, 2] }));
    await expect(transport.invoke('x', {})).resolves.toEqual([1, 2]);
    post.mockRejectedValueOnce(new Error('handler failed'));
    await expect(transport.invoke('x', {})).rejects.toMatchObject({ code: 'shell_refused', message: 'handler failed' });
    post.mockResolvedValueOnce('not json');
    await expect(transport.invoke('x', {})).rejects.toMatchObject({
      message: expect.stringMatching(/^malformed reply/)
    });
  });

  it('answers calls in the order the shell replies, not the order sent', async () => {
    fake.script('settings_get', { hold: true });
    fake.script('tools_list', { value: [] });
    const order: string[] = [];
    const slow = invoke('settings_get').then(() => order.push('settings_get'));
    await invoke('tools_list').then(() => order.push('tools_list'));
    fake.release('settings_get', { value: {} });
    await slow;
    expect(order).toEqual(['tools_list', 'settings_get']);
  });
});

describe('shell services', () => {
  it('hands dialog options over and returns the answer', async () => {
    fake.script('shell:dialog.open', { value: ['/a', '/b'] });
    await expect(openDialog({ directory: true, title: 'Pick' })).resolves.toEqual(['/a', '/b']);
    expect(fake.calls[0]).toMatchObject({
      kind: 'shell',
      name: 'dialog.open',
      args: { directory: true, title: 'Pick' }
    });
  });

  it('delivers events to subscribers until they unsubscribe', async () => {
    const seen: unknown[] = [];
    const stop = await subscribeEvent('menu:about', (event) => seen.push(event));
    fake.emit('menu:about');
    fake.emit('menu:settings');
    await stop();
    fake.emit('menu:about');
    expect(seen).toEqual([{ event: 'menu:about', id: 1, payload: null }]);
    expect(fake.calls.map((c) => c.name)).toEqual(['event.listen', 'event.unlisten']);
    expect(fake.calls[1].args).toEqual({ event: 'menu:about', id: 1 });
  });
});

describe('command table', () => {
  it('names the commands of the back end, each once, in its order', () => {
    // The back end's command table as its headless runner lists it.
    const backEnd = backEndList('--list-commands');
    expect(new Set(COMMAND_NAMES).size).toBe(backEnd.length);
    expect([...backEnd].sort()).toEqual([...COMMAND_NAMES].sort());
    expect(backEnd).toEqual([...COMMAND_NAMES]);
  });
});

describe('typed wrappers', () => {
  it('send exactly their own keys', async () => {
    const { backupRestore, githubCreateIssue, settingsSet, updateSkip } = await import('./wrappers');
    fake.script('github_create_issue', { value: { number: 1, htmlUrl: 'u' } });
    fake.script('update_skip', { value: null });
    fake.script('settings_set', { value: {} });
    await githubCreateIssue('https://github.com/a/b', 't', 'b', ['x']);
    await updateSkip('0.4.0');
    await settingsSet({ paranoidMode: true } as never);
    fake.script('backup_restore', { value: { restored: true, dest: '/d', destChanged: false, backups: [] } });
    const extra = { backupPath: '/b', slug: 's', tool: 'claudeCode', projectPath: null, other: 1 };
    await backupRestore(extra as never);
    expect(fake.calls.map((c) => [c.name, c.args])).toEqual([
      ['github_create_issue', { homepage: 'https://github.com/a/b', title: 't', body: 'b', labels: ['x'] }],
      ['update_skip', { version: '0.4.0' }],
      ['settings_set', { settings: { paranoidMode: true } }],
      ['backup_restore', { backupPath: '/b', slug: 's', tool: 'claudeCode', projectPath: null, confirmChanged: false }]
    ]);
  });
});
