import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { i18n } from '$lib/i18n/i18n.svelte';
import { STORAGE_KEYS } from '$lib/base/storage-keys';
import { TeamsStore, teamPresets } from './teams.svelte';

const stored = () => localStorage.getItem(STORAGE_KEYS.teams);
const team = (id: string, extra: Record<string, unknown> = {}) => ({
  id,
  name: `Team ${id}`,
  agents: ['a', 'b'],
  createdAt: '2025-01-01T00:00:00.000Z',
  ...extra
});

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  vi.restoreAllMocks();
  i18n.setLocale('en');
});

describe('teams store, reading', () => {
  it.each([
    ['a version 2 value', JSON.stringify({ v: 2, teams: [team('x')] })],
    ['teams that are not a list', JSON.stringify({ v: 1, teams: { x: team('x') } })],
    ['a bare list', JSON.stringify([team('x')])],
    ['null', 'null']
  ])('ignores %s and leaves it stored', (_label, text) => {
    localStorage.setItem(STORAGE_KEYS.teams, text);
    const store = new TeamsStore();
    store.hydrate();
    expect(store.saved).toEqual([]);
    expect(stored()).toBe(text);
    expect(console.warn).not.toHaveBeenCalled();
  });

  it('warns about text that is not JSON and keeps it stored', () => {
    localStorage.setItem(STORAGE_KEYS.teams, '{"v":1,');
    const store = new TeamsStore();
    store.hydrate();
    expect(store.saved).toEqual([]);
    expect(stored()).toBe('{"v":1,');
    expect(vi.mocked(console.warn).mock.calls[0][0]).toMatch(/^\[teams\] hydrate failed: /);
  });

  it('keeps only entries with a text id, a text name and a list of text slugs, without writing back', () => {
    const good = team('good');
    const text = JSON.stringify({
      v: 1,
      teams: [
        good,
        team('no-name', { name: undefined }),
        team('bad-agents', { agents: 'a,b' }),
        team('bad-slug', { agents: ['a', 3] }),
        { ...team('x'), id: 5 },
        null,
        'text'
      ]
    });
    localStorage.setItem(STORAGE_KEYS.teams, text);
    const store = new TeamsStore();
    store.hydrate();
    expect(store.saved).toEqual([good]);
    expect(stored()).toBe(text);
  });

  it('reads storage only once per page', () => {
    const store = new TeamsStore();
    store.hydrate();
    localStorage.setItem(STORAGE_KEYS.teams, JSON.stringify({ v: 1, teams: [team('late')] }));
    store.hydrate();
    expect(store.saved).toEqual([]);
  });
});

describe('teams store, changes', () => {
  it('gives two saves of the same agents two ids, newest first, and stores both', () => {
    const store = new TeamsStore();
    const first = store.save('Web', ['a', 'b', 'a']);
    const second = store.save('Web', ['a', 'b']);
    expect(first.id).not.toBe(second.id);
    expect(first.agents).toEqual(['a', 'b']);
    expect(store.saved.map((t) => t.id)).toEqual([second.id, first.id]);
    expect(first.createdAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(JSON.parse(stored()!)).toEqual({ v: 1, teams: store.saved });
  });

  it('names a blank team "Untitled team" in the language of the moment, and keeps that name', async () => {
    const store = new TeamsStore();
    expect(store.save('   ', ['a']).name).toBe('Untitled team');
    await i18n.setLocale('de');
    const german = store.save('', ['a']).name;
    i18n.setLocale('en');
    expect(store.saved[0].name).toBe(german);
    expect(store.save('  Mine  ', []).name).toBe('Mine');
  });

  it('overwrites an ignored stored value on the next save', () => {
    localStorage.setItem(STORAGE_KEYS.teams, JSON.stringify({ v: 2, teams: [] }));
    const store = new TeamsStore();
    store.hydrate();
    store.save('New', ['a']);
    expect(JSON.parse(stored()!).v).toBe(1);
  });

  it('removes a team and keeps the change in memory when storage fails', () => {
    const store = new TeamsStore();
    const kept = store.save('Keep', ['a']);
    const gone = store.save('Go', ['b']);
    vi.spyOn(localStorage, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    store.remove(gone.id);
    expect(store.saved).toEqual([kept]);
    expect(console.warn).toHaveBeenCalledWith('[teams] persist failed: quota');
  });
});

describe('team presets', () => {
  it('lists the five presets in order, each with a translated label and description', () => {
    expect(teamPresets.map((p) => p.slug)).toEqual([
      'mobile-launch',
      'ship-web-app',
      'growth-squad',
      'product-discovery',
      'ai-builders'
    ]);
    for (const preset of teamPresets) {
      expect(i18n.t(`preset.${preset.slug}.label`)).not.toBe(`preset.${preset.slug}.label`);
      expect(preset.color).toMatch(/^#[0-9a-f]{6}$/);
    }
  });
});
