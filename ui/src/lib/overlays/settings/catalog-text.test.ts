import { describe, expect, it } from 'vitest';
import { i18n } from '$lib/i18n/i18n.svelte';
import {
  dateForm,
  isReadOnlyClone,
  repoWebAddress,
  sourceLabelKey,
  updateCheckLine,
  versionText
} from './catalog-text';

const check = (fields: Partial<Parameters<typeof updateCheckLine>[0] & object>) => ({
  isGit: true,
  behind: 0,
  ahead: 0,
  changedFiles: 0,
  diffstat: '',
  upToDate: true,
  ...fields
});

describe('catalog texts', () => {
  it.each([
    ['baseline', 'As shipped with the app'],
    ['2025.06.01', '2025.06.01'],
    ['', '—'],
    [null, '—']
  ])('shows the version %s as %s', (version, text) => {
    expect(versionText(version, i18n)).toBe(text);
  });

  it.each([
    [check({ upToDate: false, behind: 1, changedFiles: 3 }), '1 commit behind · 3 files would change'],
    [check({ upToDate: false, behind: 2, changedFiles: 1 }), '2 commits behind · 1 file would change'],
    [check({ upToDate: false, behind: 0, changedFiles: 0 }), '0 commits behind · 0 files would change'],
    [check({}), '✓ Up to date.'],
    [check({ ahead: 2 }), '✓ Up to date · 2 local commits ahead.'],
    [
      check({ isGit: false, upToDate: false }),
      'This is a snapshot source — use “Refresh snapshot” to download the latest again.'
    ]
  ])('reads an update check as the line under the update row (%#)', (outcome, line) => {
    expect(updateCheckLine(outcome, i18n)).toBe(line);
  });

  it('ends the line with the full stop of the language shown, its verb agreeing with the number', async () => {
    await i18n.setLocale('zh-CN');
    expect(updateCheckLine(check({ ahead: 2 }), i18n)).toBe('✓ 已是最新 · 本地领先 2 个提交。');
    await i18n.setLocale('de');
    expect(updateCheckLine(check({ upToDate: false, behind: 1, changedFiles: 1 }), i18n)).toBe(
      '1 Commit im Rückstand · 1 Datei würde sich ändern'
    );
    await i18n.setLocale('en');
  });

  it.each([
    [{ kind: 'userClone', path: '/h/a', manage: true }, undefined, 'catalog.source.userManaged'],
    [{ kind: 'userClone', path: '/h/a', manage: false }, true, 'catalog.source.userReadOnly'],
    // A folder that is no checkout is a folder, whatever its flag says.
    [{ kind: 'userClone', path: '/h/a', manage: true }, false, 'catalog.source.userFolder'],
    [{ kind: 'managed', path: '/h/a' }, false, 'catalog.source.managed'],
    [{ kind: 'bundled' }, false, 'catalog.source.bundled']
  ] as const)('names the source %j (git: %s) %s', (source, isGit, key) => {
    expect(sourceLabelKey(source, isGit)).toBe(key);
  });

  it('draws nothing before a check has run', () => {
    expect(updateCheckLine(null, i18n)).toBeNull();
  });

  it.each([
    [{ kind: 'bundled' } as const, 'catalog.source.bundled', false],
    [{ kind: 'managed', path: '/h/.duzoza-agents' } as const, 'catalog.source.managed', false],
    [{ kind: 'userClone', path: '/src/a', manage: true } as const, 'catalog.source.userManaged', false],
    [{ kind: 'userClone', path: '/src/a', manage: false } as const, 'catalog.source.userReadOnly', true]
  ])('names the source %j', (source, key, readOnly) => {
    expect(sourceLabelKey(source)).toBe(key);
    expect(isReadOnlyClone(source)).toBe(readOnly);
  });

  it('writes a date without its time, keeps a text that is no date, and a dash for none', () => {
    expect(dateForm('2025-05-02T10:11:12+00:00', 'en-US')).toBe('5/2/2025');
    expect(dateForm('last Tuesday')).toBe('last Tuesday');
    expect(dateForm(null)).toBe('—');
    expect(dateForm('')).toBe('—');
  });

  it('builds the repository page only for a GitHub remote', () => {
    expect(repoWebAddress('o/r', 'github.com')).toBe('https://github.com/o/r');
    expect(repoWebAddress(null, 'github.com')).toBeNull();
  });
});
