import { describe, expect, it } from 'vitest';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { BLOCKED_ACTIONS, BackendError, blockedAction, errorText, formatAppError, isAppError } from './errors';
import { APP_ERROR_CODES } from './types';
import { BackEndHome, backEndList } from '../../../tests/fixtures/back-end';

describe('formatAppError', () => {
  const digest = (c: string) => c.repeat(64);
  // One row per code the back end sends.
  const cases: [Record<string, unknown>, string][] = [
    [{ code: 'json_parse', command: 'x', message: 'bad', rawExcerpt: '{' }, 'Failed to parse output: bad'],
    [{ code: 'io', message: 'disk full' }, 'I/O error: disk full'],
    [{ code: 'network', url: 'u', message: 'timed out' }, 'Network error: timed out'],
    [{ code: 'http_status', url: 'https://api.example/x', status: 502 }, 'HTTP 502 from https://api.example/x'],
    [{ code: 'invalid_argument', message: 'nope' }, 'Invalid argument: nope'],
    [{ code: 'internal', message: 'settings file is unreadable: x' }, 'Internal error: settings file is unreadable: x'],
    [
      { code: 'paranoid_mode_blocked', feature: 'catalog_pull' },
      'Offline Mode is on — Catalog refresh is blocked. Disable it in Settings → Network.'
    ],
    [
      { code: 'github_rate_limited', resetAt: 0 },
      'GitHub API rate limit reached. Resets at soon. Sign in to lift the limit.'
    ],
    [{ code: 'keychain_unavailable', message: 'locked' }, 'Keychain unavailable: locked'],
    [{ code: 'auth_required' }, 'Sign in to GitHub to use this feature.'],
    [
      { code: 'scope_required', scope: 'public_repo' },
      'GitHub permission "public_repo" required. Sign in again to grant it.'
    ],
    [
      { code: 'hash_mismatch', expected: digest('a'), actual: digest('b') },
      "Update aborted: downloaded artifact hash didn't match the manifest (expected aaaaaaaaaaaa…, got bbbbbbbbbbbb…)."
    ],
    [
      { code: 'hash_mismatch', expected: 'abc', actual: '' },
      "Update aborted: downloaded artifact hash didn't match the manifest (expected abc…, got …)."
    ],
    [
      { code: 'signature_verification_failed', message: 'bad sig' },
      'Update aborted: signature verification failed (bad sig).'
    ],
    [
      { code: 'downgrade_rejected', current: '0.3.0', target: '0.2.9' },
      'Update refused: 0.2.9 is not newer than the installed version (0.3.0).'
    ]
  ];
  it.each(cases)('%o', (error, text) => {
    expect(formatAppError(error as never)).toBe(text);
  });

  it('writes a future reset time as a local time of day', () => {
    const resetAt = Date.UTC(2030, 0, 2, 15, 4, 5) / 1000;
    const text = formatAppError({ code: 'github_rate_limited', resetAt });
    expect(text).toBe(
      `GitHub API rate limit reached. Resets at ${new Date(resetAt * 1000).toLocaleTimeString()}. Sign in to lift the limit.`
    );
    expect(text).not.toContain('soon');
  });
});

describe('the text of each code', () => {
  // Every code the back end's errors carry, with its fields' keys, as its headless runner lists them.
  const kinds = backEndList('--list-errors').map((line) => line.split(' '));
  const codes = kinds.map(([code]) => code);

  it('knows the codes of the back end, each once, in its order', () => {
    expect(codes).toEqual([...APP_ERROR_CODES]);
  });

  it('has its own text for every code the back end sends', () => {
    expect(codes.length).toBeGreaterThan(10);
    for (const code of codes) expect(formatAppError({ code } as never), code).not.toBe(`Error: ${code}`);
  });

  it('reads only the keys the back end sends with the code', () => {
    for (const [code, ...keys] of kinds) {
      const read = new Set<string | symbol>();
      const error = new Proxy({ code } as Record<string, unknown>, {
        get(target, key) {
          read.add(key);
          return target[key as string];
        }
      });
      formatAppError(error as never);
      read.delete('code');
      expect(
        [...read].filter((key) => !keys.includes(key as string)),
        code
      ).toEqual([]);
    }
  });

  it.each(['no_such_code', 'toString', 'constructor', '__proto__'])('shows an unknown code %j as it stands', (code) => {
    expect(formatAppError({ code } as never)).toBe(`Error: ${code}`);
  });
});

describe('the Offline Mode refusal', () => {
  // Every label the back end's network gate sends, read from its sources.
  const sources = join(__dirname, '../../../../src');
  const labels = new Set<string>();
  for (const file of readdirSync(sources, { recursive: true, encoding: 'utf8' })) {
    if (!file.endsWith('.cpp')) continue;
    const text = readFileSync(join(sources, file), 'utf8');
    for (const match of text.matchAll(/require_network\("([a-z_]+)"\)|homepage, "([a-z_]+)"/g))
      labels.add(match[1] ?? match[2]);
  }

  // Each command that goes online, with arguments that bring it to the gate; in
  // Offline Mode each is refused before anything leaves the machine.
  const homepage = 'https://github.com/owner/name';
  const gated: [string, Record<string, unknown>][] = [
    ['update_check_now', {}],
    ['update_install', { version: '99.0.0' }],
    ['corpus_refresh', {}],
    ['catalog_pull', {}],
    ['catalog_check_updates', {}],
    ['catalog_provision_managed', {}],
    ['github_signin_start', {}],
    ['github_signin_poll', { deviceCode: 'x' }],
    ['github_repo_stats', { homepage }],
    ['github_star', { homepage }],
    ['github_unstar', { homepage }],
    ['github_is_starred', { homepage }],
    ['github_watch', { homepage }],
    ['github_unwatch', { homepage }],
    ['github_create_issue', { homepage, title: 't', body: 'b', labels: [] }]
  ];

  // The timeout bounds the runner's starts, one per command; nothing here is timed.
  it("has a text for each label the back end's gated commands send, and no other", { timeout: 120_000 }, () => {
    const home = new BackEndHome();
    try {
      const settings = { ...(home.run('settings_get').value as object), paranoidMode: true, githubEnabled: true };
      expect(home.run('settings_set', { settings }).ok).toBe(true);
      const sent = new Set<string>();
      for (const [command, args] of gated) {
        const reply = home.run(command, args);
        expect(reply, command).toMatchObject({ ok: false, value: { code: 'paranoid_mode_blocked' } });
        sent.add((reply.value as { feature: string }).feature);
      }
      expect([...sent].sort()).toEqual(Object.keys(BLOCKED_ACTIONS).sort());
      for (const label of labels) expect(sent, label).toContain(label);
    } finally {
      home.remove();
    }
  });

  it('names the user action for every label the gate sends, never the label', () => {
    expect(labels.size).toBeGreaterThan(5);
    for (const feature of labels) {
      const text = formatAppError({ code: 'paranoid_mode_blocked', feature });
      expect(text, feature).not.toContain(feature);
      expect(blockedAction(feature), feature).not.toBe(blockedAction('no_such_feature'));
      expect(text).toMatch(
        /^Offline Mode is on — [A-Z][A-Za-z -]+[a-z] is blocked\. Disable it in Settings → Network\.$/
      );
    }
  });

  it.each(['no_such_feature', 'constructor', '__proto__', ''])('falls back to a plain phrase for %j', (feature) => {
    expect(formatAppError({ code: 'paranoid_mode_blocked', feature })).toBe(
      'Offline Mode is on — This network request is blocked. Disable it in Settings → Network.'
    );
  });
});

describe('isAppError and errorText', () => {
  it.each([
    ['a plain text', 'Command foo not found', false, 'Command foo not found'],
    ['null', null, false, 'null'],
    ['an exception', new TypeError('boom'), false, 'TypeError: boom'],
    ['a numeric code', { code: 7 }, false, '[object Object]'],
    ['a back-end error', { code: 'io', message: 'm' }, true, 'I/O error: m']
  ])('%s', (_label, value, recognised, text) => {
    expect(isAppError(value)).toBe(recognised);
    expect(errorText(value)).toBe(text);
  });
});

describe('BackendError', () => {
  // The three shapes a failure has when it reaches the page.
  it.each([
    [
      'an error object',
      { code: 'paranoid_mode_blocked', feature: 'catalog_pull' },
      'paranoid_mode_blocked',
      'Offline Mode is on — Catalog refresh is blocked. Disable it in Settings → Network.',
      true
    ],
    [
      'an argument error',
      'invalid args `scan` for command `catalog_detect`: missing field',
      'invalid_args',
      'invalid args `scan` for command `catalog_detect`: missing field',
      false
    ],
    [
      'a shell refusal',
      'Command window.close not allowed by ACL',
      'shell_refused',
      'Command window.close not allowed by ACL',
      false
    ]
  ])('%s', (_label, failure, code, text, fromBackEnd) => {
    const error = BackendError.from(failure);
    expect(error).toBeInstanceOf(Error);
    expect(error.code).toBe(code);
    expect(error.message).toBe(text);
    expect(errorText(error)).toBe(text);
    expect(isAppError(error)).toBe(fromBackEnd);
    expect(BackendError.from(error)).toBe(error);
  });

  it("keeps the back end's own message apart from the text shown", () => {
    const error = BackendError.from({ code: 'internal', message: 'settings file is unreadable: x' });
    expect(error.detail).toBe('settings file is unreadable: x');
    expect(error.message).toBe('Internal error: settings file is unreadable: x');
    expect(BackendError.from('Command x not found').detail).toBeNull();
  });
});
