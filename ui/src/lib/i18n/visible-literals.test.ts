import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { interfaceSources } from './source-files';
import { visibleLiterals } from './visible-literals';

describe('visible texts in the sources', () => {
  it('finds each kind of literal in a fixture, and nothing the user never sees', () => {
    const fixture = readFileSync(resolve(__dirname, 'fixtures/leaky.svelte.txt'), 'utf8');
    expect(visibleLiterals('Leaky.svelte', fixture)).toEqual([
      { line: 7, text: 'Could not open the folder picker' },
      { line: 12, text: 'total' },
      { line: 14, text: 'total' },
      { line: 16, text: 'Rescan' }
    ]);
  });

  it.each([
    ['toasts.success(`Saved ${name}`)', ['Saved ${name}']],
    ["toasts.error(i18n.t('common.actionFailed'), errorText(failure))", []],
    ["log({ detail: adding ? 'added as default target' : 'removed' })", ['added as default target']],
    ["log({ detail: i18n.t('activity.defaultTargetAdded') })", []],
    ['const unit = `${minutes}m`;', []]
  ])('in script code: %s', (code, texts) => {
    expect(visibleLiterals('store.ts', code).map((found) => found.text)).toEqual(texts);
  });

  it('finds none outside the language tables', () => {
    const found = interfaceSources().flatMap(({ name, text }) =>
      visibleLiterals(name, text).map(({ line, text }) => `${name}:${line}: ${JSON.stringify(text)}`)
    );
    expect(found).toEqual([]);
  });
});
