import { describe, expect, it } from 'vitest';
import { arcDash, barSegments, circleArcs, placeLabels, type BarEntry } from './geometry';

const C50 = 2 * Math.PI * 50;

describe('circle arcs', () => {
  it('gives each positive value its share of the circle, one after another from 12 o’clock', () => {
    const arcs = circleArcs([1, 0, 3, -2], 50);
    expect(arcs.map((arc) => arc.index)).toEqual([0, 2]);
    expect(arcs[0].start).toBe(0);
    expect(arcs[0].length).toBeCloseTo(C50 / 4);
    expect(arcs[1].start).toBeCloseTo(C50 / 4);
    expect(arcs[1].length).toBeCloseTo((3 * C50) / 4);
    expect(arcDash(arcs[1]).dashoffset).toBeCloseTo(-C50 / 4);
    const [dash, gap] = arcDash(arcs[0]).dasharray.split(' ').map(Number);
    expect(dash + gap).toBeCloseTo(C50);
  });

  it.each([[[]], [[0, 0]], [[-1, 0]]])('draws only the track for values %j', (values) => {
    expect(circleArcs(values, 50)).toEqual([]);
  });

  it('divides the outer ring of the sunburst by its groups’ sum', () => {
    // Children 2 + 1 of a group of 3 and a second group of 1: the children fill three quarters.
    const arcs = circleArcs([2, 1], 50, 4);
    expect(arcs[1].start + arcs[1].length).toBeCloseTo((3 * C50) / 4);
  });
});

const entries = (...counts: number[]): BarEntry[] => counts.map((count, i) => ({ slug: `d${i}`, count }));

describe('catalog bar labels', () => {
  it('orders segments by count with stable ties and drops empty divisions', () => {
    const segments = barSegments([
      { slug: 'a', count: 1 },
      { slug: 'b', count: 0 },
      { slug: 'c', count: 3 },
      { slug: 'd', count: 1 }
    ]);
    expect(segments.map((s) => s.entry.slug)).toEqual(['c', 'a', 'd']);
    expect(segments.map((s) => s.share)).toEqual([60, 20, 20]);
    expect(segments.map((s) => s.middle)).toEqual([30, 70, 90]);
  });

  it('makes exactly 6 % major and 5.9 % minor', () => {
    const labels = placeLabels(barSegments(entries(600, 590, 8810)));
    const bySlug = Object.fromEntries(labels.map((label) => [label.entry.slug, label]));
    expect(bySlug.d0.share).toBeCloseTo(6);
    expect(bySlug.d0.major).toBe(true);
    expect(bySlug.d0).toMatchObject({ y: 28, x: bySlug.d0.middle });
    expect(bySlug.d0.leader).toEqual([
      [bySlug.d0.middle, 46],
      [bySlug.d0.middle, 54]
    ]);
    expect(bySlug.d1.major).toBe(false);
    expect(bySlug.d1.y).toBe(2);
  });

  it.each([
    [3, 50, true],
    [7, 100, true],
    [6, 100, true],
    [59, 1000, false]
  ])('decides %i of %i on the counts, not on a rounded share', (count, total, major) => {
    const [segment] = barSegments([
      { slug: 'x', count },
      { slug: 'rest', count: total - count }
    ]).filter((s) => s.entry.slug === 'x');
    expect(segment.major).toBe(major);
  });

  it('fans nine minor labels out: four above, then places 1, 3, 5 at y 100 and 2, 4 at y 126', () => {
    // One large division and nine of about 2 % each, in descending order.
    const labels = placeLabels(barSegments(entries(820, 22, 21, 20, 19, 18, 17, 16, 15, 14)));
    const minors = labels.filter((label) => !label.major);
    expect(minors.map((label) => label.y)).toEqual([2, 2, 2, 2, 100, 126, 100, 126, 100]);
    expect(minors.map((label) => label.rank)).toEqual([0, 1, 2, 3, 0, 0, 1, 1, 2]);
    const xs = minors.map((label) => label.x);
    // Upper row over 50..99, lower rows over 2..88 and 14..99.
    expect(xs.slice(0, 4)).toEqual([50 + 0.125 * 49, 50 + 0.375 * 49, 50 + 0.625 * 49, 50 + 0.875 * 49]);
    expect(xs[4]).toBeCloseTo(2 + (0.5 / 3) * 86);
    expect(xs[8]).toBeCloseTo(2 + (2.5 / 3) * 86);
    expect(xs[5]).toBeCloseTo(14 + 0.25 * 85);
    expect(xs[7]).toBeCloseTo(14 + 0.75 * 85);
  });

  it('runs dashed leaders from the bar through an elbow that steps by rank', () => {
    const labels = placeLabels(barSegments(entries(900, 20, 20, 20, 20, 20)));
    const minors = labels.filter((label) => !label.major);
    const above = minors[1];
    expect(above.leader).toEqual([
      [above.middle, 54],
      [above.middle, 54 - 8],
      [above.x, 54 - 8],
      [above.x, 2 + 22]
    ]);
    const below = minors[4];
    expect(below.leader).toEqual([
      [below.middle, 84],
      [below.middle, 89],
      [below.x, 89],
      [below.x, 100]
    ]);
  });
});
