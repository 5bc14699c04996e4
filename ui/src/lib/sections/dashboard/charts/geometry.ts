// The fixed geometry of the dashboard's charts: arcs of the donut circles and the
// placement of the catalog bar's labels. Pure, so that tables can pin it.

/** Every circle is drawn in a 120-unit square around its centre. */
export const CHART_BOX = 120;
export const CENTER = 60;

export const DONUT = { radius: 50, stroke: 16 } as const;
export const SUNBURST_OUTER = { radius: 50, stroke: 16 } as const;
export const SUNBURST_INNER = { radius: 29, stroke: 12 } as const;

export interface Arc {
  /** Index of the value the arc draws. */
  index: number;
  /** Length of the arc along the circle. */
  length: number;
  /** Distance along the circle, from 12 o'clock clockwise, at which the arc starts. */
  start: number;
  circumference: number;
}

/**
 * One arc per positive value, each as long as its share of `total` (the values' sum
 * unless given: the sunburst's outer ring divides by its groups' sum), placed after
 * the arcs before it. Nothing but the track is drawn for a total of 0 or less.
 */
export function circleArcs(values: readonly number[], radius: number, total?: number): Arc[] {
  const sum = total ?? values.reduce((acc, value) => acc + Math.max(0, value), 0);
  const circumference = 2 * Math.PI * radius;
  if (!(sum > 0)) return [];
  const arcs: Arc[] = [];
  let start = 0;
  values.forEach((value, index) => {
    if (!(value > 0)) return;
    const length = (value / sum) * circumference;
    arcs.push({ index, length, start, circumference });
    start += length;
  });
  return arcs;
}

/**
 * The stroke dash pattern that draws one arc on an SVG circle: the circle's own
 * path begins at 3 o'clock, so the view turns it a quarter back to start at 12.
 */
export function arcDash(arc: Arc): { dasharray: string; dashoffset: number } {
  return { dasharray: `${arc.length} ${arc.circumference - arc.length}`, dashoffset: -arc.start };
}

// The catalog bar's plot, in pixels from its top; x is in per cent of its width.
export const PLOT = {
  height: 148,
  labelHeight: 22,
  barTop: 54,
  barBottom: 84,
  majorY: 28,
  majorLeaderTop: 46,
  upperY: 2,
  lowerY: [100, 126] as const,
  majorShare: 6
} as const;

export interface BarEntry {
  slug: string;
  count: number;
}

export interface PlacedSegment<E extends BarEntry> {
  entry: E;
  share: number;
  start: number;
  middle: number;
  /** 6 % of the catalog or more, decided on the counts so that rounding cannot tip it. */
  major: boolean;
}

export interface PlacedLabel<E extends BarEntry> extends PlacedSegment<E> {
  /** Centre of the label. */
  x: number;
  /** Top of the label. */
  y: number;
  /** Place within its own row, from 0 (0 for major labels). */
  rank: number;
  /** The leader from the bar to the label, as points in plot units (x per cent, y pixels). */
  leader: [number, number][];
}

/** Entries with a count, largest first (ties keep their order), with their shares in per cent. */
export function barSegments<E extends BarEntry>(entries: readonly E[]): PlacedSegment<E>[] {
  const counted = entries.filter((entry) => entry.count > 0).sort((a, b) => b.count - a.count);
  const total = counted.reduce((acc, entry) => acc + entry.count, 0);
  let start = 0;
  return counted.map((entry) => {
    const share = (entry.count / total) * 100;
    const major = entry.count * 100 >= PLOT.majorShare * total;
    const segment = { entry, share, start, middle: start + share / 2, major };
    start += share;
    return segment;
  });
}

const spread = (k: number, n: number, from: number, to: number) => from + ((k + 0.5) / n) * (to - from);

/**
 * Where each division's label goes. Divisions of 6 % or more are labelled above their
 * own segment; the others fan out: four in the row above the bar, the rest alternately
 * into the two rows below it, each row spread evenly over its span.
 */
export function placeLabels<E extends BarEntry>(segments: readonly PlacedSegment<E>[]): PlacedLabel<E>[] {
  const minors = segments.filter((segment) => !segment.major);
  const upper = minors.slice(0, 4);
  const rest = minors.slice(4);
  const rows: { members: PlacedSegment<E>[]; y: number; from: number; to: number; above: boolean }[] = [
    { members: upper, y: PLOT.upperY, from: 50, to: 99, above: true },
    { members: rest.filter((_, i) => i % 2 === 0), y: PLOT.lowerY[0], from: 2, to: 88, above: false },
    { members: rest.filter((_, i) => i % 2 === 1), y: PLOT.lowerY[1], from: 14, to: 99, above: false }
  ];
  const placed = new Map<PlacedSegment<E>, PlacedLabel<E>>();
  for (const row of rows) {
    row.members.forEach((segment, rank) => {
      const x = spread(rank, row.members.length, row.from, row.to);
      const elbow = row.above ? PLOT.barTop - (5 + 3 * rank) : PLOT.barBottom + (5 + 3 * rank);
      const from = row.above ? PLOT.barTop : PLOT.barBottom;
      const end = row.above ? row.y + PLOT.labelHeight : row.y;
      placed.set(segment, {
        ...segment,
        x,
        y: row.y,
        rank,
        leader: [
          [segment.middle, from],
          [segment.middle, elbow],
          [x, elbow],
          [x, end]
        ]
      });
    });
  }
  return segments.map(
    (segment) =>
      placed.get(segment) ?? {
        ...segment,
        x: segment.middle,
        y: PLOT.majorY,
        rank: 0,
        leader: [
          [segment.middle, PLOT.majorLeaderTop],
          [segment.middle, PLOT.barTop]
        ]
      }
  );
}
