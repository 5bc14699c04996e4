import { beforeEach, describe, expect, it, vi } from 'vitest';
import { settle, useFakeShell } from '$lib/bridge/testing';
import type { FakeShell } from '$lib/bridge/fake';
import { CorpusStore } from './corpus.svelte';
import { catalogAgent } from '../../../tests/fixtures/records';

let fake: FakeShell;
beforeEach(() => {
  fake = useFakeShell({
    replies: {
      corpus_list: {
        value: [
          catalogAgent({ slug: 'b', name: 'Beta', category: 'design' }),
          catalogAgent({ slug: 'a', name: 'Alpha', category: 'engineering', vibe: 'Ships fast' })
        ]
      },
      corpus_categories: {
        value: [
          { slug: 'engineering', label: 'Eng', icon: 'Code', color: '#111111', count: 0 },
          { slug: 'design', label: 'Design', icon: 'Palette', color: '#222222', count: 4 }
        ]
      },
      corpus_get: { value: catalogAgent({ slug: 'a', name: 'Alpha', category: 'engineering', body: '# Alpha' }) }
    }
  });
});

const count = (name: string) => fake.commandNames().filter((n) => n === name).length;

describe('corpus store', () => {
  it('shares one load among concurrent callers', async () => {
    const store = new CorpusStore();
    await Promise.all([store.ensureLoaded(), store.ensureLoaded()]);
    await store.ensureLoaded();
    expect(count('corpus_list')).toBe(1);
    expect(count('corpus_categories')).toBe(1);
    expect(store.agents).toHaveLength(2);
  });

  it('empties both lists when either command fails, and retries on the next call', async () => {
    fake.script('corpus_categories', [{ error: { code: 'io', message: 'gone' } }, { value: [] }]);
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const store = new CorpusStore();
    await store.ensureLoaded();
    expect(store.agents).toEqual([]);
    expect(store.failed).toBe(true);
    // The reason is the developer's: the views show only that the catalog is unavailable.
    expect(warn).toHaveBeenCalledWith('[corpus] Corpus unavailable: I/O error: gone');
    warn.mockRestore();
    await store.ensureLoaded();
    expect(store.failed).toBe(false);
    expect(count('corpus_list')).toBe(2);
  });

  it('ignores a load that reload has superseded', async () => {
    fake.script('corpus_list', [{ hold: true }, { value: [catalogAgent({ slug: 'n', name: 'New' })] }]);
    const store = new CorpusStore();
    const stale = store.ensureLoaded();
    await settle();
    const fresh = store.reload();
    await fresh;
    expect(store.agents.map((a) => a.slug)).toEqual(['n']);
    fake.release('corpus_list', { value: [catalogAgent({ slug: 'old', name: 'Old' })] });
    await stale;
    expect(store.agents.map((a) => a.slug)).toEqual(['n']);
    expect(store.loading).toBe(false);
  });

  it('makes a caller of a superseded load wait for the fresh one', async () => {
    fake.script('corpus_list', [{ hold: true }, { hold: true }]);
    const store = new CorpusStore();
    let seen: string[] | null = null;
    const first = store.ensureLoaded().then(() => (seen = store.agents.map((a) => a.slug)));
    await settle();
    const fresh = store.reload();
    await settle();
    // The old load answers first: its caller must not take the emptied lists for the catalog.
    fake.release('corpus_list', { value: [catalogAgent({ slug: 'old', name: 'Old' })] });
    await settle();
    expect(seen).toBeNull();
    fake.release('corpus_list', { value: [catalogAgent({ slug: 'n', name: 'New' })] });
    await Promise.all([first, fresh]);
    expect(seen).toEqual(['n']);
    expect(count('corpus_list')).toBe(2);
  });

  it('caches full agents until reload, and falls back to the list entry on failure', async () => {
    const store = new CorpusStore();
    await store.ensureLoaded();
    expect((await store.get('a'))?.body).toBe('# Alpha');
    await store.get('a');
    expect(count('corpus_get')).toBe(1);
    await store.reload();
    fake.script('corpus_get', { error: 'Command corpus_get not found' });
    expect((await store.get('a'))?.body).toBe('');
    expect(count('corpus_get')).toBe(2);
  });

  it('labels, colours and counts categories', async () => {
    const store = new CorpusStore();
    await store.ensureLoaded();
    expect(store.tiles.map((t) => [t.slug, t.label, t.count])).toEqual([
      ['design', 'Design', 4],
      ['engineering', 'Engineering', 1]
    ]);
    expect(store.colorOf('nope')).toBe('#94A3B8');
    expect(store.iconOf('nope')).toBe('HelpCircle');
    expect(store.labelOf('game-development')).toBe('Game Development');
    expect(store.labelOf('made-up')).toBe('made-up');
  });

  // The back end names every division it knows; a catalog of one's own uses few of them.
  it('leaves out the divisions that hold no agent', async () => {
    fake.script('corpus_categories', {
      value: [
        { slug: 'design', label: 'Design', icon: 'Palette', color: '#222222', count: 1 },
        { slug: 'sales', label: 'Sales', icon: 'Coins', color: '#333333', count: 0 },
        { slug: 'engineering', label: 'Eng', icon: 'Code', color: '#111111', count: 0 }
      ]
    });
    const store = new CorpusStore();
    await store.ensureLoaded();
    expect(store.tiles.map((t) => t.slug)).toEqual(['design', 'engineering']);
    expect(store.labelOf('sales')).toBe('Sales');
  });

  // The labels of numbered folders leave their numbers out: sorted by label, the
  // authors' order would be lost.
  it('keeps numbered divisions in the order of their numbers, ahead of the others by label', async () => {
    const division = (slug: string, label: string) => ({ slug, label, icon: 'FileText', color: '#111111', count: 1 });
    fake.script('corpus_categories', {
      value: [
        division('00-meta', 'Meta'),
        division('01-core-development', 'Core Development'),
        division('10-research', 'Research'),
        division('2_language-specialists', 'Language Specialists'),
        division('3d-printing', '3d Printing'),
        division('zeta', 'Zeta'),
        division('alpha', 'Alpha')
      ]
    });
    const store = new CorpusStore();
    await store.ensureLoaded();
    expect(store.tiles.map((t) => t.slug)).toEqual([
      '00-meta',
      '01-core-development',
      '2_language-specialists',
      '10-research',
      '3d-printing',
      'alpha',
      'zeta'
    ]);
  });

  it('reads the catalog again without emptying what is shown, and keeps it when that fails', async () => {
    const store = new CorpusStore();
    await store.ensureLoaded();
    expect(store.loaded).toBe(true);
    await store.get('a');
    fake.script('corpus_list', [{ hold: true }, { error: { code: 'io', message: 'gone' } }]);
    const refresh = store.refresh();
    await settle();
    expect(store.agents.map((a) => a.slug)).toEqual(['b', 'a']);
    fake.release('corpus_list', { value: [catalogAgent({ slug: 'a', name: 'Alpha 2', category: 'engineering' })] });
    await refresh;
    expect(store.agents.map((a) => a.name)).toEqual(['Alpha 2']);
    // The texts of the agents are fetched again.
    await store.get('a');
    expect(count('corpus_get')).toBe(2);
    await store.refresh();
    expect(store.agents.map((a) => a.name)).toEqual(['Alpha 2']);
    expect(store.failed).toBe(false);
  });

  it('filters by category and text, sorted by name', async () => {
    const store = new CorpusStore();
    await store.ensureLoaded();
    expect(store.filtered(null, '   ').map((a) => a.name)).toEqual(['Alpha', 'Beta']);
    expect(store.filtered('', 'ships').map((a) => a.name)).toEqual(['Alpha']);
    expect(store.filtered('design', '').map((a) => a.name)).toEqual(['Beta']);
  });
});
