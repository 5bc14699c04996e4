import type { Component } from 'svelte';
import { describe, expect, it, vi } from 'vitest';
import { firstScreenChunks, keepFirstScreenStyles } from '../../../first-screen';
import { LazyComponent } from './lazy.svelte';

const View = (() => {}) as unknown as Component;

describe('a lazily loaded component', () => {
  it('fetches its module once, however often it is wanted, and keeps it', async () => {
    const importer = vi.fn(async () => ({ default: View }));
    const lazy = new LazyComponent(importer);
    expect(lazy.current).toBeUndefined();
    const [first, second] = await Promise.all([lazy.want(), lazy.want()]);
    expect([first, second, lazy.current]).toEqual([View, View, View]);
    await lazy.want();
    expect(importer).toHaveBeenCalledTimes(1);
    expect(LazyComponent.of(View).current).toBe(View);
  });

  it('reports a failed fetch and tries again at the next want', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const importer = vi
      .fn<() => Promise<{ default: Component }>>()
      .mockRejectedValueOnce(new Error('gone'))
      .mockResolvedValueOnce({ default: View });
    const lazy = new LazyComponent(importer);
    await expect(lazy.want()).rejects.toThrow('gone');
    expect(lazy.current).toBeUndefined();
    expect(error).toHaveBeenCalledTimes(1);
    await expect(lazy.want()).resolves.toBe(View);
    error.mockRestore();
  });
});

describe("the first screen's chunk", () => {
  // entry → a → b ⇄ c; lazy reached from a only through import(); lazy → d;
  // e imports itself and is imported by lazy only.
  const graph: Record<string, { isEntry: boolean; importers: string[] }> = {
    entry: { isEntry: true, importers: [] },
    a: { isEntry: false, importers: ['entry'] },
    b: { isEntry: false, importers: ['c', 'a'] },
    c: { isEntry: false, importers: ['b'] },
    lazy: { isEntry: false, importers: [] },
    d: { isEntry: false, importers: ['lazy'] },
    e: { isEntry: false, importers: ['lazy', 'e'] }
  };
  const meta = { getModuleInfo: (id: string) => graph[id] ?? null };

  it.each([
    ['c, b, a, entry, d, e, lazy', ['c', 'b', 'a', 'entry', 'd', 'e', 'lazy']],
    ['b, c, e, lazy, d, entry, a', ['b', 'c', 'e', 'lazy', 'd', 'entry', 'a']],
    ['lazy, e, d, a, b, c, entry', ['lazy', 'e', 'd', 'a', 'b', 'c', 'entry']]
  ])('holds what static imports reach from an entry, asked in the order %s', (_, order) => {
    const chunkOf = firstScreenChunks();
    const chunks = Object.fromEntries(order.map((id) => [id, chunkOf(id, meta)]));
    expect(chunks).toEqual({
      entry: 'page',
      a: 'page',
      b: 'page',
      c: 'page',
      lazy: undefined,
      d: undefined,
      e: undefined
    });
  });

  it("leaves the boot document only the page's style sheet", () => {
    const head = [
      '<link href="/_app/immutable/entry/start.x.js" rel="modulepreload">',
      '\t\t<link href="/_app/immutable/assets/page.Ab1.css" rel="stylesheet">',
      '\t\t<link href="/_app/immutable/assets/Dashboard.Cd2.css" rel="stylesheet">',
      '\t\t<link href="/_app/immutable/assets/SettingsPane.Ef3.css" rel="stylesheet">',
      '</head>'
    ].join('\n');
    expect(keepFirstScreenStyles(head)).toBe(
      [
        '<link href="/_app/immutable/entry/start.x.js" rel="modulepreload">',
        '\t\t<link href="/_app/immutable/assets/page.Ab1.css" rel="stylesheet">',
        '</head>'
      ].join('\n')
    );
    expect(() => keepFirstScreenStyles('<link href="/a/Dashboard.x.css" rel="stylesheet">\n')).toThrow(/"page"/);
    expect(keepFirstScreenStyles('<p>no styles</p>')).toBe('<p>no styles</p>');
  });
});
