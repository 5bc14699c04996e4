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
 * path begins at 3 o'clock, so the view turns it a quarter back to start at 12. The
 * gap is a whole circumference, so that the pattern cannot start a second dash where
 * the path closes (with a period of exactly one turn, rounding drew a sliver there).
 */
export function arcDash(arc: Arc): { dasharray: string; dashoffset: number } {
  return { dasharray: `${arc.length} ${arc.circumference}`, dashoffset: -arc.start };
}

// The catalog bar's plot, in pixels from its top; x is in per cent of its width.
export const PLOT = {
  height: 148,
  labelHeight: 22,
  barTop: 54,
  barBottom: 84,
  majorShare: 6
} as const;

/**
 * The four label rows: one next to the bar on each side and one further out. Labels
 * of an outer row reach the bar through the gap between the two rows of their side.
 */
export const LABEL_ROWS = [
  { y: 28, above: true, near: true },
  { y: 100, above: false, near: true },
  { y: 2, above: true, near: false },
  { y: 126, above: false, near: false }
] as const;

/** Space between two labels of a row, in per cent. */
export const LABEL_GAP = 1;
/** How far a label may move from its segment's middle to stay in a preferred row, in per cent. */
export const MAX_SHIFT = 14;
/** The widest a label may be, in per cent: minor labels are cut short beyond it. */
export const MAX_WIDTH = { major: 40, minor: 22 } as const;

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
  /** The width the label may take, in per cent; its text is cut short beyond it. */
  width: number;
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

interface Slot {
  middle: number;
  width: number;
}

/**
 * Centres for labels in one row, in the order of their middles: each as close to its
 * middle as the others allow, none overlapping, all inside 0..100. Neighbours that
 * would overlap form a block that sits where its members' middles pull it on average.
 * When the widths (with gaps) exceed the row they are scaled down to fit.
 */
export function resolveRow(slots: readonly Slot[]): { x: number; width: number }[] {
  const order = slots.map((_, index) => index).sort((a, b) => slots[a].middle - slots[b].middle || a - b);
  const needed = slots.reduce((sum, slot) => sum + slot.width, 0) + LABEL_GAP * Math.max(0, slots.length - 1);
  const scale =
    needed > 100
      ? (100 - LABEL_GAP * Math.max(0, slots.length - 1)) / (needed - LABEL_GAP * Math.max(0, slots.length - 1))
      : 1;
  const widths = slots.map((slot) => slot.width * scale);

  interface Block {
    members: number[];
    left: number;
    span: number;
  }
  const place = (block: Block) => {
    // Offsets of each member's centre from the block's left edge.
    let offset = 0;
    let pull = 0;
    for (const index of block.members) {
      pull += slots[index].middle - (offset + widths[index] / 2);
      offset += widths[index] + LABEL_GAP;
    }
    block.span = offset - LABEL_GAP;
    block.left = Math.min(Math.max(pull / block.members.length, 0), Math.max(0, 100 - block.span));
  };
  const blocks: Block[] = [];
  for (const index of order) {
    const block: Block = { members: [index], left: 0, span: 0 };
    place(block);
    blocks.push(block);
    while (blocks.length > 1) {
      const last = blocks[blocks.length - 1];
      const before = blocks[blocks.length - 2];
      if (before.left + before.span + LABEL_GAP <= last.left + 1e-9) break;
      blocks.pop();
      before.members.push(...last.members);
      place(before);
    }
  }
  const placed: { x: number; width: number }[] = slots.map(() => ({ x: 0, width: 0 }));
  for (const block of blocks) {
    let offset = block.left;
    for (const index of block.members) {
      placed[index] = { x: offset + widths[index] / 2, width: widths[index] };
      offset += widths[index] + LABEL_GAP;
    }
  }
  return placed;
}

/**
 * Where each division's label goes, given each label's natural width in per cent of
 * the plot. Largest divisions first, each label takes the first row of its
 * preference that holds it within `MAX_SHIFT` of its segment: major divisions the
 * row above the bar, then the one below; minor ones the other way round. The rows
 * next to the bar fill first; a label of an outer row must not have its leader run
 * through a label or a leader of the inner row on its side, so it goes to the side
 * where its segment's middle is clear. A label that fits nowhere goes where it moves
 * least. Leaders of one row never cross: a label pushed right turns off lower the
 * further right it sits, one pushed left the further left.
 */
export function placeLabels<E extends BarEntry>(
  segments: readonly PlacedSegment<E>[],
  naturalWidth: (segment: PlacedSegment<E>) => number = () => 12
): PlacedLabel<E>[] {
  const width = (segment: PlacedSegment<E>) =>
    Math.min(naturalWidth(segment), segment.major ? MAX_WIDTH.major : MAX_WIDTH.minor);
  const rows: PlacedSegment<E>[][] = LABEL_ROWS.map(() => []);
  const layout = (members: readonly PlacedSegment<E>[]) =>
    resolveRow(members.map((segment) => ({ middle: segment.middle, width: width(segment) })));
  const shiftWith = (row: number, segment: PlacedSegment<E>) => {
    const members = [...rows[row], segment];
    const placed = layout(members);
    const overfull = placed.some((slot, index) => slot.width < width(members[index]) - 1e-9);
    return overfull ? Infinity : Math.max(...placed.map((slot, index) => Math.abs(slot.x - members[index].middle)));
  };
  const preference = (segment: PlacedSegment<E>, near: boolean) => {
    const [above, below] = near ? [0, 1] : [2, 3];
    return segment.major ? [above, below] : [below, above];
  };
  // The stretches of an inner row that an outer row's leader must not cross.
  const blocked = (row: number) => {
    const placed = layout(rows[row]);
    return rows[row].flatMap((segment, index) => [
      [placed[index].x - placed[index].width / 2, placed[index].x + placed[index].width / 2],
      [Math.min(segment.middle, placed[index].x), Math.max(segment.middle, placed[index].x)]
    ]);
  };

  const least = (candidates: number[], segment: PlacedSegment<E>) =>
    candidates.reduce((best, candidate) =>
      shiftWith(candidate, segment) < shiftWith(best, segment) ? candidate : best
    );
  let outer: PlacedSegment<E>[] = [];
  for (const segment of segments) {
    const row = preference(segment, true).find((candidate) => shiftWith(candidate, segment) <= MAX_SHIFT);
    if (row === undefined) outer.push(segment);
    else rows[row].push(segment);
  }
  // The outer rows are laid out afresh each round. A label whose middle is covered on
  // both sides joins the inner row where it moves least, which may cover others; the
  // rounds end when every outer label has a clear side or the inner rows are full.
  for (let round = 0; round <= segments.length; round += 1) {
    rows[2] = [];
    rows[3] = [];
    const clear = [blocked(0), blocked(1)];
    const stuck: PlacedSegment<E>[] = [];
    for (const segment of outer) {
      const open = (row: number) =>
        !clear[row - 2].some(([from, to]) => segment.middle >= from - LABEL_GAP && segment.middle <= to + LABEL_GAP);
      const opened = preference(segment, false).filter(open);
      let row = opened.find((candidate) => shiftWith(candidate, segment) <= MAX_SHIFT);
      if (row === undefined && opened.length > 0 && shiftWith(least(opened, segment), segment) < Infinity)
        row = least(opened, segment);
      if (row === undefined) stuck.push(segment);
      else rows[row].push(segment);
    }
    if (stuck.length === 0) break;
    const inner = least([0, 1], stuck[0]);
    if (shiftWith(inner, stuck[0]) < Infinity && round < segments.length) {
      rows[inner].push(stuck[0]);
      outer = outer.filter((segment) => segment !== stuck[0]);
      continue;
    }
    // Nothing holds them without cutting labels short: the rows with the least width taken.
    for (const segment of stuck) {
      const taken = (candidate: number) => rows[candidate].reduce((sum, member) => sum + width(member), 0);
      rows[[2, 3, 0, 1].reduce((best, candidate) => (taken(candidate) < taken(best) ? candidate : best))].push(segment);
    }
    break;
  }

  const placed = new Map<PlacedSegment<E>, PlacedLabel<E>>();
  rows.forEach((members, rowIndex) => {
    const row = LABEL_ROWS[rowIndex];
    const slots = layout(members);
    // The gap a leader turns in: between the bar and an inner label, or between the
    // two rows of its side for an outer label; measured from the bar's side.
    const inner = row.above ? LABEL_ROWS[0].y : LABEL_ROWS[1].y + PLOT.labelHeight;
    const labelEdge = row.above ? row.y + PLOT.labelHeight : row.y;
    const gapStart = row.near ? (row.above ? PLOT.barTop : PLOT.barBottom) : inner;
    const gapSize = Math.abs(labelEdge - gapStart);
    const toward = row.above ? -1 : 1;
    const right = members
      .map((segment, index) => ({ segment, index }))
      .filter(({ segment, index }) => slots[index].x > segment.middle)
      .sort((a, b) => b.segment.middle - a.segment.middle);
    const leftward = members
      .map((segment, index) => ({ segment, index }))
      .filter(({ segment, index }) => slots[index].x < segment.middle)
      .sort((a, b) => a.segment.middle - b.segment.middle);
    const levels = new Map<number, number>();
    right.forEach(({ index }, level) => levels.set(index, level));
    leftward.forEach(({ index }, level) => levels.set(index, level));
    const steps = Math.max(right.length, leftward.length) + 1;
    members.forEach((segment, index) => {
      const { x, width: room } = slots[index];
      const barEdge = row.above ? PLOT.barTop : PLOT.barBottom;
      const level = levels.get(index);
      const leader: [number, number][] =
        level === undefined
          ? [
              [segment.middle, barEdge],
              [segment.middle, labelEdge]
            ]
          : (() => {
              const elbow = gapStart + toward * ((level + 1) / steps) * gapSize;
              return [
                [segment.middle, barEdge],
                [segment.middle, elbow],
                [x, elbow],
                [x, labelEdge]
              ];
            })();
      placed.set(segment, { ...segment, x, y: row.y, width: room, leader });
    });
  });
  return segments.map((segment) => placed.get(segment) as PlacedLabel<E>);
}
