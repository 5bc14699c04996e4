import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { beforeEach, describe, expect, it } from 'vitest';
import { CircleQuestionMark, Gamepad2 } from '@lucide/svelte';
import { useFakeShell } from '$lib/bridge/testing';
import { CorpusStore } from '$lib/stores/corpus.svelte';
import { catalogAgent } from '../../../tests/fixtures/records';
import { divisionIcon, groupByDivision } from './division';

describe('divisions', () => {
  beforeEach(() => {
    useFakeShell({
      replies: {
        corpus_list: {
          value: [
            catalogAgent({ slug: 'a', category: 'testing' }),
            catalogAgent({ slug: 'b', category: 'design' }),
            catalogAgent({ slug: 'c', category: '' }),
            catalogAgent({ slug: 'd', category: 'design' })
          ]
        },
        corpus_categories: {
          value: [
            { slug: 'testing', label: 'Testing', icon: 'FlaskConical', color: '#111111', count: 1 },
            { slug: 'design', label: 'Design', icon: 'Palette', color: '#222222', count: 2 }
          ]
        }
      }
    });
  });

  it('maps icon names to line icons and everything else to the question mark', () => {
    expect(divisionIcon('Gamepad2')).toBe(Gamepad2);
    for (const name of ['Folder', 'HelpCircle', 'toString', '', null])
      expect(divisionIcon(name)).toBe(CircleQuestionMark);
  });

  it('gives every division of the bundled catalog a line icon of its own', () => {
    const file = resolve(__dirname, '../../../../resources/categories.json');
    const { categories } = JSON.parse(readFileSync(file, 'utf8')) as { categories: Record<string, { icon: string }> };
    const unknown = Object.entries(categories).filter(([, { icon }]) => divisionIcon(icon) === CircleQuestionMark);
    expect(unknown.map(([slug, { icon }]) => `${slug}: ${icon}`)).toEqual([]);
  });

  it('groups rows by their agent division, sorted by label, with Other last', async () => {
    const corpus = new CorpusStore();
    await corpus.ensureLoaded();
    const groups = groupByDivision(
      [{ slug: 'zz' }, { slug: 'a' }, { slug: 'c' }, { slug: 'd' }, { slug: 'b' }],
      corpus
    );
    expect(groups.map((g) => [g.slug, g.label, g.rows.map((r) => r.slug)])).toEqual([
      ['design', 'Design', ['d', 'b']],
      ['testing', 'Testing', ['a']],
      ['__other', 'Other', ['zz', 'c']]
    ]);
    expect(groups[2]).toMatchObject({ color: '#94A3B8', icon: 'HelpCircle' });
  });
});
