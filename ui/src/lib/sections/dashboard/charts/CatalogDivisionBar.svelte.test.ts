// @vitest-environment jsdom
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import CatalogDivisionBar from './CatalogDivisionBar.svelte';
import type { DivisionEntry } from './types';

// The page measures the plot; jsdom lays nothing out, so the plot keeps its default width.
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
} as unknown as typeof ResizeObserver;

let view: Record<string, unknown> | null = null;
afterEach(() => {
  if (view) unmount(view);
  view = null;
  document.body.innerHTML = '';
});

const division = (slug: string, count: number): DivisionEntry => ({
  slug,
  label: `Division ${slug}`,
  color: '#336699',
  count
});

function render(entries: DivisionEntry[]) {
  const seen = { hovered: [] as (string | null)[], opened: [] as string[] };
  view = mount(CatalogDivisionBar, {
    target: document.body,
    props: {
      entries,
      hovered: null,
      onHover: (slug: string | null) => seen.hovered.push(slug),
      onOpen: (slug: string) => seen.opened.push(slug)
    }
  });
  flushSync();
  return { seen, ...read() };
}

function read() {
  const names = (selector: string) =>
    [...document.querySelectorAll<HTMLElement>(selector)].map((el) => el.querySelector('.name')?.textContent);
  return { plotted: names('.plot > .label'), listed: names('.rest .label') };
}

/** Unfolds the list under the bar when it is folded. */
function unfold() {
  const more = document.querySelector<HTMLButtonElement>('.rest .more');
  if (more?.getAttribute('aria-expanded') === 'false') more.click();
  flushSync();
  return read();
}

describe('CatalogDivisionBar', () => {
  it('labels every division around the bar when they fit, with no list under it', () => {
    const { plotted, listed } = render([division('a', 5), division('b', 3), division('c', 2)]);
    expect(plotted).toEqual(['Division a', 'Division b', 'Division c']);
    expect(listed).toEqual([]);
    expect(document.querySelector('.rest')).toBeNull();
    expect(document.querySelectorAll('.leader')).toHaveLength(3);
  });

  it('lists the smallest divisions under the bar when their labels find no room, and they still open', () => {
    const entries = [division('big', 400), ...Array.from({ length: 40 }, (_, i) => division(`t${i}`, 40 - i))];
    const { seen } = render(entries);
    const { plotted, listed } = unfold();
    expect(listed.length).toBeGreaterThan(0);
    // Each division once, labelled or listed, the listed ones being the smallest.
    expect([...plotted, ...listed]).toEqual(entries.map((entry) => entry.label));
    expect(document.querySelectorAll('.leader')).toHaveLength(plotted.length);
    expect(document.querySelectorAll('.segment')).toHaveLength(entries.length);

    const last = [...document.querySelectorAll<HTMLElement>('.rest .label')].at(-1) as HTMLElement;
    expect(last.title).toBe('Division t39: 1 agent');
    last.dispatchEvent(new Event('pointerenter'));
    last.click();
    expect(seen.hovered).toEqual(['t39']);
    expect(seen.opened).toEqual(['t39']);
  });

  it('folds a long list under the bar after the largest 16, and unfolds it on request', () => {
    const entries = [division('big', 400), ...Array.from({ length: 80 }, (_, i) => division(`t${i}`, 1 + (i % 3)))];
    const { plotted, listed } = render(entries);
    expect(listed).toHaveLength(16);
    const more = document.querySelector<HTMLButtonElement>('.rest .more') as HTMLButtonElement;
    const hidden = entries.length - plotted.length - 16;
    expect(more.textContent?.trim()).toBe(`+${hidden} more`);
    expect(more.getAttribute('aria-expanded')).toBe('false');
    more.click();
    flushSync();
    expect(read().listed).toHaveLength(16 + hidden);
    expect(more.textContent?.trim()).toBe('Show fewer');
    more.click();
    flushSync();
    expect(read().listed).toHaveLength(16);
  });
});
