import { describe, expect, it } from 'vitest';
import {
  barSegments,
  LABEL_ROWS,
  packChain,
  placeLabels,
  PLOT,
  SPACING,
  type BarEntry,
  type PlacedLabel,
  type PlacedSegment
} from './label-packer';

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

  it('widens segments too narrow to see and takes the room from the others in proportion', () => {
    // 1 of 1000 is 0.1 % of a 500-pixel bar: half a pixel, drawn 2 pixels wide.
    const segments = barSegments(entries(600, 399, 1), 500);
    const least = (SPACING.minSegment / 500) * 100;
    expect(segments[2].span).toBeCloseTo(least);
    expect(segments[2].share).toBeCloseTo(0.1);
    expect(segments[0].span / segments[1].span).toBeCloseTo(600 / 399);
    expect(segments.reduce((sum, s) => sum + s.span, 0)).toBeCloseTo(100);
    for (const s of segments) expect(s.middle).toBeCloseTo(s.start + s.span / 2);
  });

  it('makes exactly 6 % major and 5.9 % minor: the major one above its segment, the minor one below', () => {
    const { labels } = placeLabels(barSegments(entries(600, 590, 8810)));
    const bySlug = Object.fromEntries(labels.map((label) => [label.entry.slug, label]));
    expect(bySlug.d0.share).toBeCloseTo(6);
    expect(bySlug.d0.major).toBe(true);
    expect(bySlug.d0).toMatchObject({ y: 28, x: bySlug.d0.middle });
    expect(bySlug.d0.leader).toEqual([
      [bySlug.d0.middle, 54],
      [bySlug.d0.middle, 46]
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
    const { labels, rest } = placeLabels(barSegments(entries(5, 3, 2)), () => 10);
    expect(rest).toEqual([]);
    for (const label of labels) {
      expect(label.x).toBeCloseTo(label.middle);
      expect(label.leader).toHaveLength(2);
    }
  });

  it('packs a chain as close to its middles as its spacing allows', () => {
    const link = (middle: number, width = 10) => ({ middle, width, weight: 1, far: false });
    // Three labels wanting one spot spread around it; a crowd at the edge stays inside.
    expect(packChain([link(50), link(50), link(50)], [12, 12])).toEqual([38, 50, 62]);
    expect(packChain([link(97), link(99)], [12])).toEqual([83, 95]);
    expect(packChain([link(20), link(80)], [12])).toEqual([20, 80]);
    // Nine labels of 10 with gaps of 12 need 106: no room.
    expect(
      packChain(
        Array.from({ length: 9 }, () => link(50)),
        Array(8).fill(12)
      )
    ).toBeNull();
  });
});

describe('catalog bar label placement', () => {
  type Division = [string, number];
  // Name and count per division, as the bundled catalog holds them.
  const bundled: Division[] = [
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
  const german = ['Entwicklung', 'Marketing', 'Testen', 'Produkt', 'Kundenservice', 'Spezialisten'].concat(
    ['Spatial Computing', 'Sicherheit', 'Vertrieb', 'Projektmanagement', 'Design', 'Paid Media'],
    ['Gesundheitswesen', 'Spieleentwicklung', 'GIS', 'Finanzen', 'Wissenschaft']
  );
  const russian = ['Разработка', 'Маркетинг', 'Тестирование', 'Продукт', 'Поддержка', 'Узкие специалисты'].concat(
    ['Пространственные вычисления', 'Безопасность', 'Продажи', 'Управление проектами', 'Дизайн'],
    ['Платная реклама', 'Здравоохранение', 'Разработка игр', 'ГИС', 'Финансы', 'Наука']
  );
  const renamed = (names: string[]): Division[] => bundled.map(([, count], i) => [names[i], count]);
  const named = (prefix: string, counts: number[]): Division[] => counts.map((count, i) => [`${prefix} ${i}`, count]);
  const sets: [string, Division[]][] = [
    ['the bundled catalog', bundled],
    ['the bundled catalog in German', renamed(german)],
    ['the bundled catalog in Russian', renamed(russian)],
    [
      'two large neighbours with long names',
      [
        ['Пространственные вычисления', 30],
        ['Управление проектами', 28],
        ['Design', 5],
        ['Sales', 2]
      ]
    ],
    [
      'two neighbours just large enough to be major, with long names',
      [['Engineering', 80], ['Gesundheitswesen', 7], ['Spieleentwicklung', 7], ...named('Klein', [2, 2, 1, 1])]
    ],
    ['many tiny divisions in a row', [['Engineering', 60], ...named('Tiny division', Array(20).fill(1))]],
    ['one division holding almost everything', [['Engineering', 500], ...named('Sliver', Array(12).fill(1))]],
    [
      'one giant and a long tail',
      [
        ['Engineering', 400],
        ...named(
          'Tail',
          Array.from({ length: 14 }, (_, i) => 14 - i)
        )
      ]
    ],
    ['many equal divisions', named('Division', Array(12).fill(5))],
    ['one division', [['Engineering', 4]]],
    [
      'two halves',
      [
        ['Projektmanagement', 5],
        ['Spieleentwicklung', 5]
      ]
    ]
  ];
  // Plot widths in pixels: a card at the narrowest window (800 pixels, sidebar open)
  // and wider, up to a 1400-pixel window; 360 is narrower than any window allows.
  const widths = [360, 500, 520, 640, 760, 900, 1100];
  const cases = sets.flatMap(([name, divisions]) =>
    widths.map((plot) => [`${name} at ${plot} pixels`, divisions, plot] as [string, Division[], number])
  );

  // A label's width from its text, roughly as the page draws it at 11 pixels.
  const naturalWidth = (plot: number) => (segment: { entry: { label: string; count: number }; major: boolean }) =>
    (((segment.major ? 10 : 23) + segment.entry.label.length * 6.5 + 5 + String(segment.entry.count).length * 6) /
      plot) *
    100;

  type Label = PlacedLabel<BarEntry & { label: string }>;
  const layout = (divisions: Division[], plot: number) => {
    const list = divisions.map(([label, count], i) => ({ slug: `d${i}`, label, count }));
    const segments = barSegments(list, plot);
    return { segments, ...placeLabels(segments, naturalWidth(plot), plot) };
  };

  // Geometry in pixels, so that the two axes compare.
  type Point = [number, number];
  type Line = [Point, Point];
  interface Box {
    left: number;
    right: number;
    top: number;
    bottom: number;
  }
  const box = (label: Label, plot: number): Box => ({
    left: ((label.x - label.width / 2) / 100) * plot,
    right: ((label.x + label.width / 2) / 100) * plot,
    top: label.y,
    bottom: label.y + PLOT.labelHeight
  });
  const bar = (plot: number): Box => ({ left: 0, right: plot, top: PLOT.barTop, bottom: PLOT.barBottom });
  const lines = (label: Label, plot: number): Line[] =>
    label.leader.slice(1).map((to, i) => [label.leader[i], to].map(([x, y]) => [(x / 100) * plot, y]) as Line);
  const overlap = (a: Box, b: Box) =>
    a.left < b.right - 1e-6 && b.left < a.right - 1e-6 && a.top < b.bottom - 1e-6 && b.top < a.bottom - 1e-6;
  // Whether two line pieces share a point, touching and lying on one another included.
  const cross = ([p, q]: Line, [r, s]: Line) => {
    const turn = (a: Point, b: Point, c: Point) => {
      const value = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
      return Math.abs(value) < 1e-6 ? 0 : Math.sign(value);
    };
    const within = (a: Point, b: Point, c: Point) =>
      Math.min(a[0], b[0]) - 1e-6 <= c[0] &&
      c[0] <= Math.max(a[0], b[0]) + 1e-6 &&
      Math.min(a[1], b[1]) - 1e-6 <= c[1] &&
      c[1] <= Math.max(a[1], b[1]) + 1e-6;
    const [d1, d2, d3, d4] = [turn(r, s, p), turn(r, s, q), turn(p, q, r), turn(p, q, s)];
    if (d1 * d2 < 0 && d3 * d4 < 0) return true;
    return (
      (d1 === 0 && within(r, s, p)) ||
      (d2 === 0 && within(r, s, q)) ||
      (d3 === 0 && within(p, q, r)) ||
      (d4 === 0 && within(p, q, s))
    );
  };
  // Whether a line piece runs through the inside of a box (its edge does not count).
  const through = ([p, q]: Line, b: Box) =>
    Math.max(p[0], q[0]) > b.left + 0.5 &&
    Math.min(p[0], q[0]) < b.right - 0.5 &&
    Math.max(p[1], q[1]) > b.top + 0.5 &&
    Math.min(p[1], q[1]) < b.bottom - 0.5;

  it.each(cases)(
    '%s: labels inside the plot, apart from each other and the bar, in segment order',
    (_, divisions, plot) => {
      const { segments, labels, rest } = layout(divisions, plot);
      // Every division is labelled or listed; the listed ones are the smallest.
      expect([...labels, ...rest].map((s) => s.entry.slug)).toEqual(segments.map((s) => s.entry.slug));
      for (const [i, label] of labels.entries()) {
        const own = box(label, plot);
        expect(own.left).toBeGreaterThanOrEqual(-1e-6);
        expect(own.right).toBeLessThanOrEqual(plot + 1e-6);
        expect(own.top).toBeGreaterThanOrEqual(0);
        expect(own.bottom).toBeLessThanOrEqual(PLOT.height);
        expect(LABEL_ROWS.map((row) => row.y)).toContain(label.y);
        expect(overlap(own, bar(plot)), `${label.entry.label} on the bar`).toBe(false);
        // Small labels are cut short before a large division's name is.
        if (label.major)
          expect(label.width + 1e-6).toBeGreaterThanOrEqual(
            Math.min(naturalWidth(plot)(label), (SPACING.majorLabel / plot) * 100, 40)
          );
        for (const other of labels.slice(i + 1))
          expect(overlap(own, box(other, plot)), `${label.entry.label} and ${other.entry.label}`).toBe(false);
      }
      // In each row the labels keep the order of their segments.
      for (const row of LABEL_ROWS) {
        const inRow = labels.filter((label) => label.y === row.y).map((label) => label.x);
        expect(inRow).toEqual([...inRow].sort((a, b) => a - b));
      }
    }
  );

  it.each(cases)('%s: each leader joins its own segment and label and crosses nothing', (_, divisions, plot) => {
    const { labels } = layout(divisions, plot);
    for (const label of labels) {
      const above = label.y < PLOT.barTop;
      const [start, end] = [label.leader[0], label.leader[label.leader.length - 1]];
      expect(start).toEqual([label.middle, above ? PLOT.barTop : PLOT.barBottom]);
      expect(start[0]).toBeGreaterThanOrEqual(label.start);
      expect(start[0]).toBeLessThanOrEqual(label.start + label.span);
      expect(end[0]).toBeCloseTo(label.x);
      expect(end[1]).toBe(above ? label.y + PLOT.labelHeight : label.y);
      for (const line of lines(label, plot)) {
        expect(through(line, bar(plot)), `${label.entry.label} through the bar`).toBe(false);
        for (const other of labels)
          expect(through(line, box(other, plot)), `${label.entry.label} through ${other.entry.label}`).toBe(false);
      }
    }
    for (const [i, label] of labels.entries())
      for (const other of labels.slice(i + 1))
        for (const line of lines(label, plot))
          for (const theirs of lines(other, plot))
            expect(cross(line, theirs), `${label.entry.label} × ${other.entry.label}`).toBe(false);
  });

  it.each(cases)('%s: leaders side by side stay far enough apart to tell them apart', (_, divisions, plot) => {
    const { labels } = layout(divisions, plot);
    const pieces = labels.flatMap((label) => lines(label, plot).map((line) => ({ label, line })));
    for (const [i, a] of pieces.entries())
      for (const b of pieces.slice(i + 1)) {
        if (a.label === b.label) continue;
        const [[p, q], [r, s]] = [a.line, b.line];
        const flat = (line: Line) => line[0][1] === line[1][1];
        if (flat(a.line) && flat(b.line)) {
          const share =
            Math.min(Math.max(p[0], q[0]), Math.max(r[0], s[0])) - Math.max(Math.min(p[0], q[0]), Math.min(r[0], s[0]));
          if (share > 0)
            expect(Math.abs(p[1] - r[1]), `${a.label.entry.label} over ${b.label.entry.label}`).toBeGreaterThanOrEqual(
              SPACING.elbow - 1e-6
            );
        } else if (!flat(a.line) && !flat(b.line)) {
          const share =
            Math.min(Math.max(p[1], q[1]), Math.max(r[1], s[1])) - Math.max(Math.min(p[1], q[1]), Math.min(r[1], s[1]));
          if (share > 0)
            expect(
              Math.abs(p[0] - r[0]),
              `${a.label.entry.label} beside ${b.label.entry.label}`
            ).toBeGreaterThanOrEqual(SPACING.minSegment / 2 - 1e-6);
        }
      }
  });

  it.each(
    widths
      .filter((plot) => plot >= 500)
      .flatMap((plot) => sets.slice(0, 3).map(([name, divisions]) => [name, plot, divisions] as const))
  )('%s at %i pixels labels every division', (_, plot, divisions) => {
    const { labels, rest } = layout([...divisions], plot);
    expect(rest).toEqual([]);
    expect(labels).toHaveLength(divisions.length);
  });

  it.each(sets)('%s: the large divisions are labelled over their own segments', (_, divisions) => {
    for (const plot of widths) {
      const { labels } = layout(divisions, plot);
      for (const label of labels.filter((label) => label.major)) {
        expect(label.x, `${label.entry.label} at ${plot}`).toBeGreaterThanOrEqual(label.start);
        expect(label.x, `${label.entry.label} at ${plot}`).toBeLessThanOrEqual(label.start + label.span);
      }
    }
  });

  it.each(sets.slice(0, 3))(
    '%s: in a card with room, the largest division is labelled above its middle',
    (_, divisions) => {
      for (const plot of widths.filter((plot) => plot >= 640)) {
        const [largest] = layout(divisions, plot).labels;
        expect(largest.y).toBe(LABEL_ROWS[0].y);
        expect(largest.x).toBeCloseTo(largest.middle, 0);
      }
    }
  );

  it('cuts labels short rather than overlap them when a row cannot hold them all', () => {
    const { labels } = placeLabels(barSegments(entries(...Array.from({ length: 40 }, () => 1))), () => 20);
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

  it('gives the smallest divisions’ labels to the list under the bar when even short labels do not fit', () => {
    const segments: PlacedSegment<BarEntry>[] = barSegments(
      entries(...Array.from({ length: 40 }, (_, i) => 80 - i)),
      500
    );
    const { labels, rest } = placeLabels(segments, () => 30, 500);
    expect(rest.length).toBeGreaterThan(0);
    expect(labels.length).toBeGreaterThan(8);
    expect(rest).toEqual(segments.slice(labels.length));
    // Cut short, though not below the shortest a label may be.
    for (const label of labels) {
      expect((label.width / 100) * 500).toBeGreaterThanOrEqual(SPACING.minLabel - 1e-6);
      expect(label.width).toBeLessThan(30);
    }
  });
});
