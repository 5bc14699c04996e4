import { describe, expect, it } from 'vitest';
import { BackendError, type AppError } from '$lib/bridge';
import { adviceKey, failureDetail, failureReason, type CatalogChoice, type FailureReason } from './failure';

describe('failureReason', () => {
  it.each<[AppError, string]>([
    [{ code: 'network', url: 'https://x', message: 'timed out' }, 'network'],
    [
      {
        code: 'io',
        message:
          "git clone failed: fatal: unable to access 'https://github.com/o/r.git/': Could not resolve host: github.com"
      },
      'network'
    ],
    [{ code: 'paranoid_mode_blocked', feature: 'catalog_provision_managed' }, 'offline'],
    [
      {
        code: 'invalid_argument',
        message: "/tmp/x doesn't look like an duzoza-agents catalog (no scripts/convert.sh or category dirs)"
      },
      'notCatalog'
    ],
    [
      {
        code: 'invalid_argument',
        message: '/tmp/x holds no agent files: Markdown files with a name and a description in their frontmatter'
      },
      'notCatalog'
    ],
    [{ code: 'invalid_argument', message: 'path is empty' }, 'other'],
    [{ code: 'io', message: 'read-only file system' }, 'other']
  ])('%o is %s', (fields, reason) => {
    expect(failureReason(new BackendError(fields))).toBe(reason);
  });

  it('reads a plain text failure too', () => {
    expect(failureReason(new Error('connection refused'))).toBe('network');
    expect(failureReason('nothing known')).toBe('other');
  });
});

describe('failureDetail', () => {
  it.each<[AppError, string]>([
    // A refused folder reads as the back end's sentence, without the developer's prefix.
    [{ code: 'invalid_argument', message: '/tmp/x holds no agent files' }, '/tmp/x holds no agent files'],
    [{ code: 'network', url: 'https://x', message: 'timed out' }, 'Network error: timed out'],
    [{ code: 'io', message: 'read-only file system' }, 'I/O error: read-only file system']
  ])('%o reads %s', (fields, detail) => {
    expect(failureDetail(new BackendError(fields))).toBe(detail);
  });
});

describe('adviceKey', () => {
  it.each<[CatalogChoice, FailureReason, string | null]>([
    ['clone', 'notCatalog', 'firstRun.adviceNotCatalog'],
    ['clone', 'other', 'firstRun.adviceOtherFolder'],
    ['clone', 'network', 'firstRun.tryBundled'],
    ['managed', 'network', 'firstRun.tryBundled'],
    ['managed', 'offline', 'firstRun.tryBundled'],
    ['managed', 'other', 'firstRun.tryBundled'],
    ['bundled', 'other', null]
  ])('%s refused for %s: %s', (choice, reason, key) => {
    expect(adviceKey(choice, reason)).toBe(key);
  });
});
