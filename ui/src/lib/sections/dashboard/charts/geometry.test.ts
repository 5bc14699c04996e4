import { describe, expect, it } from 'vitest';
import {
  arcDash,
  barSegments,
  circleArcs,
  LABEL_ROWS,
  placeLabels,
  PLOT,
  type BarEntry,
  type PlacedLabel
} from './geometry';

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
    // One dash per turn: the gap is longer than the whole circle, so the pattern never
    // begins again at the circle's seam (a sliver there drew a notch into the ring).
    for (const arc of arcs) {
      const [dash, gap] = arcDash(arc).dasharray.split(' ').map(Number);
      expect(dash).toBeCloseTo(arc.length);
      expect(gap).toBeGreaterThanOrEqual(arc.circumference);
    }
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

  it('makes exactly 6 % major and 5.9 % minor: the major one above its segment, the minor one below', () => {
    const labels = placeLabels(barSegments(entries(600, 590, 8810)));
    const bySlug = Object.fromEntries(labels.map((label) => [label.entry.slug, label]));
    expect(bySlug.d0.share).toBeCloseTo(6);
    expect(bySlug.d0.major).toBe(true);
    expect(bySlug.d0).toMatchObject({ y: 28, x: bySlug.d0.middle });
    expect(bySlug.d0.leader).toEqual([
      [bySlug.d0.middle, 54],
      [bySlug.d0.middle, 50]
    ]);
    expect(bySlug.d1.major).toBe(false);
    expect(bySlug.d1.y).toBe(100);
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

  it('gives every label its middle when there is room', () => {
    const labels = placeLabels(barSegments(entries(5, 3, 2)), () => 10);
    for (const label of labels) {
      expect(label.x).toBeCloseTo(label.middle);
      expect(label.leader).toHaveLength(2);
    }
  });
});

describe('catalog bar label placement', () => {
  type Case = [string, [string, number][], number];
  // Name and count per division; the plot's width in pixels.
  const bundled: [string, number][] = [
    ['Engineering', 9],
    ['Marketing', 6],
    ['Testing', 4],
    ['Product', 4],
    ['Support', 3],
    ['Specialized', 3],
    ['Spatial Computing', 3],
    ['Security', 3],
    ['Sales', 3],
    ['Project Management', 3],
    ['Design', 3],
    ['Paid Media', 2],
    ['Healthcare', 2],
    ['Game Development', 2],
    ['GIS', 2],
    ['Finance', 2],
    ['Academic', 2]
  ];
  const cases: Case[] = [
    ['the bundled catalog in a wide card', bundled, 900],
    [
      'two large neighbours with long names',
      [
        ['Spatial Computing', 30],
        ['Project Management', 28],
        ['Design', 5],
        ['Sales', 2]
      ],
      360
    ],
    ['one division', [['Engineering', 4]], 360],
    // Crowded beyond what four rows hold cleanly: the labels still never overlap,
    // though a leader may pass behind another label.
    // (The card of an 800-pixel window with the sidebar open.)
    ['the bundled catalog at 800 pixels', bundled, 520],
    ['the bundled catalog in a very narrow card', bundled, 360],
    ['many equal divisions', Array.from({ length: 12 }, (_, i) => [`Division ${i}`, 5] as [string, number]), 420],
    [
      'one giant and a long tail',
      [['Engineering', 400], ...Array.from({ length: 14 }, (_, i) => [`Tail ${i}`, 14 - i] as [string, number])],
      700
    ]
  ];

  // A label's width from its text, roughly as the page draws it at 11 pixels.
  const naturalWidth = (plot: number) => (segment: { entry: { label: string; count: number }; major: boolean }) =>
    (((segment.major ? 10 : 23) + segment.entry.label.length * 6.5 + 5 + String(segment.entry.count).length * 6) /
      plot) *
    100;

  const layout = ([, divisions, plot]: Case) => {
    const list = divisions.map(([label, count], i) => ({ slug: `d${i}`, label, count }));
    return { labels: placeLabels(barSegments(list), naturalWidth(plot)), plot };
  };
  // Boxes in pixels, so that the two axes compare.
  const box = (label: PlacedLabel<BarEntry>, plot: number) => ({
    left: ((label.x - label.width / 2) / 100) * plot,
    right: ((label.x + label.width / 2) / 100) * plot,
    top: label.y,
    bottom: label.y + PLOT.labelHeight
  });
  const lines = (label: PlacedLabel<BarEntry>, plot: number) =>
    label.leader
      .slice(1)
      .map((to, i) => [label.leader[i], to].map(([x, y]) => [(x / 100) * plot, y]) as [number[], number[]]);
  // Whether two axis-parallel segments share a point.
  const meet = ([a, b]: [number[], number[]], [c, d]: [number[], number[]]) =>
    Math.min(a[0], b[0]) <= Math.max(c[0], d[0]) + 1e-6 &&
    Math.min(c[0], d[0]) <= Math.max(a[0], b[0]) + 1e-6 &&
    Math.min(a[1], b[1]) <= Math.max(c[1], d[1]) + 1e-6 &&
    Math.min(c[1], d[1]) <= Math.max(a[1], b[1]) + 1e-6;
  const inside = ([a, b]: [number[], number[]], r: ReturnType<typeof box>) =>
    Math.max(a[0], b[0]) > r.left + 0.5 &&
    Math.min(a[0], b[0]) < r.right - 0.5 &&
    Math.max(a[1], b[1]) > r.top + 0.5 &&
    Math.min(a[1], b[1]) < r.bottom - 0.5;

  it.each(cases)('%s: labels stay inside the plot and never overlap', (...testCase) => {
    const { labels, plot } = layout(testCase);
    expect(labels).toHaveLength(testCase[1].length);
    for (const [i, label] of labels.entries()) {
      expect(label.x - label.width / 2).toBeGreaterThanOrEqual(-1e-9);
      expect(label.x + label.width / 2).toBeLessThanOrEqual(100 + 1e-9);
      expect(LABEL_ROWS.map((row) => row.y)).toContain(label.y);
      for (const other of labels.slice(i + 1)) {
        const [a, b] = [box(label, plot), box(other, plot)];
        const apart = a.right <= b.left + 1e-6 || b.right <= a.left + 1e-6 || a.bottom <= b.top || b.bottom <= a.top;
        expect(apart, `${label.entry.slug} and ${other.entry.slug}`).toBe(true);
      }
    }
  });

  it.each(cases.slice(0, 3))(
    '%s: leaders join segment and label, never cross, never run through a label',
    (...testCase) => {
      const { labels, plot } = layout(testCase);
      for (const label of labels) {
        const above = label.y < PLOT.barTop;
        expect(label.leader[0]).toEqual([label.middle, above ? PLOT.barTop : PLOT.barBottom]);
        const end = label.leader[label.leader.length - 1];
        expect(end[0]).toBeCloseTo(label.x);
        expect(end[1]).toBe(above ? label.y + PLOT.labelHeight : label.y);
      }
      for (const [i, label] of labels.entries()) {
        for (const other of labels) {
          if (other === label) continue;
          for (const line of lines(label, plot))
            expect(inside(line, box(other, plot)), `${label.entry.slug} through ${other.entry.slug}`).toBe(false);
        }
        for (const other of labels.slice(i + 1))
          for (const line of lines(label, plot))
            for (const theirs of lines(other, plot))
              expect(meet(line, theirs), `${label.entry.slug} × ${other.entry.slug}`).toBe(false);
      }
    }
  );

  it('cuts labels short rather than overlap them when a row cannot hold them all', () => {
    const labels = placeLabels(barSegments(entries(...Array.from({ length: 40 }, () => 1))), () => 20);
    const rows = new Map<number, PlacedLabel<BarEntry>[]>();
    for (const label of labels) rows.set(label.y, [...(rows.get(label.y) ?? []), label]);
    for (const row of rows.values()) {
      const sorted = [...row].sort((a, b) => a.x - b.x);
      sorted.slice(1).forEach((label, i) => {
        expect(label.x - label.width / 2).toBeGreaterThanOrEqual(sorted[i].x + sorted[i].width / 2 - 1e-9);
      });
      expect(sorted.every((label) => label.width < 20)).toBe(true);
    }
  });
});
