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

  it('draws every icon the back end gives a division made from a folder', () => {
    const file = resolve(__dirname, '../../../../resources/categories.json');
    const { derivedDivisionIcons } = JSON.parse(readFileSync(file, 'utf8')) as {
      derivedDivisionIcons: { neutral: string; byWord: Record<string, string> };
    };
    const icons = [derivedDivisionIcons.neutral, ...Object.values(derivedDivisionIcons.byWord)];
    expect(icons.length).toBeGreaterThan(1);
    expect(icons.filter((icon) => divisionIcon(icon) === CircleQuestionMark)).toEqual([]);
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

  it('keeps numbered divisions in the order of their numbers in the groups too', async () => {
    const division = (slug: string, label: string) => ({ slug, label, icon: 'FileText', color: '#111111', count: 1 });
    useFakeShell({
      replies: {
        corpus_list: {
          value: [
            catalogAgent({ slug: 'f', category: '08-finance' }),
            catalogAgent({ slug: 'm', category: '00-meta' }),
            catalogAgent({ slug: 'd', category: '01-development' })
          ]
        },
        corpus_categories: {
          value: [
            division('00-meta', 'Meta'),
            division('01-development', 'Development'),
            division('08-finance', 'Finance')
          ]
        }
      }
    });
    const corpus = new CorpusStore();
    await corpus.ensureLoaded();
    const groups = groupByDivision([{ slug: 'f' }, { slug: 'd' }, { slug: 'gone' }, { slug: 'm' }], corpus);
    expect(groups.map((g) => g.slug)).toEqual(['00-meta', '01-development', '08-finance', '__other']);
  });
});
