// The catalog bar: its segments, in per cent of its width, and where each
// division's label goes around it, with the leader that joins the two. Pure, so
// that tables can pin it.

// The catalog bar's plot, in pixels from its top; x is in per cent of its width.
export const PLOT = {
  height: 148,
  labelHeight: 18,
  barTop: 54,
  barBottom: 84,
  majorShare: 6
} as const;

/**
 * The four label rows: one next to the bar on each side and one further out. A label
 * of an outer row is reached by a leader that passes between the labels of the inner
 * row on its side.
 */
export const LABEL_ROWS = [
  { y: 28, above: true, near: true },
  { y: 100, above: false, near: true },
  { y: 2, above: true, near: false },
  { y: 126, above: false, near: false }
] as const;

/** Distances of the catalog bar's layout, in pixels. */
export const SPACING = {
  /** Between two labels of a row. */
  label: 6,
  /** Between a leader passing the inner row and the labels beside it. */
  clearance: 4,
  /** Between two leaders that rise side by side. */
  leader: 4,
  /** Between the turns of two leaders in the same gap. */
  elbow: 2,
  /** The narrowest a label is cut to before it gives way to the list under the bar. */
  minLabel: 88,
  /** The narrowest a large division's label is cut to. */
  majorLabel: 120,
  /** The narrowest a segment is drawn. */
  minSegment: 2
} as const;

/** The widest a label may be, in per cent of the plot: longer names are cut short. */
export const MAX_WIDTH = { major: 40, minor: 22 } as const;

export interface BarEntry {
  slug: string;
  count: number;
}

export interface PlacedSegment<E extends BarEntry> {
  entry: E;
  /** Share of the catalog, in per cent. */
  share: number;
  /** Where the segment is drawn, in per cent of the bar: at least `SPACING.minSegment` pixels wide. */
  start: number;
  span: number;
  middle: number;
  /** 6 % of the catalog or more, decided on the counts so that rounding cannot tip it. */
  major: boolean;
}

export interface PlacedLabel<E extends BarEntry> extends PlacedSegment<E> {
  /** Centre of the label, where its leader arrives. */
  x: number;
  /** Top of the label. */
  y: number;
  /** The width the label takes, in per cent; its name is cut short beyond it. */
  width: number;
  /** The leader from the bar to the label, as points in plot units (x per cent, y pixels). */
  leader: [number, number][];
}

export interface BarLayout<E extends BarEntry> {
  /** The labels drawn around the bar, in segment order. */
  labels: PlacedLabel<E>[];
  /** The divisions whose labels found no room, the smallest ones: listed under the bar instead. */
  rest: PlacedSegment<E>[];
}

/**
 * Entries with a count, largest first (ties keep their order), with their shares in
 * per cent. Given the bar's width in pixels, segments narrower than
 * `SPACING.minSegment` are widened to it and the others give up the room in
 * proportion, so that the drawn segments and their middles agree.
 */
export function barSegments<E extends BarEntry>(entries: readonly E[], barWidth = 0): PlacedSegment<E>[] {
  const counted = entries.filter((entry) => entry.count > 0).sort((a, b) => b.count - a.count);
  const total = counted.reduce((acc, entry) => acc + entry.count, 0);
  const shares = counted.map((entry) => (entry.count / total) * 100);
  const spans = drawnSpans(shares, barWidth > 0 ? (SPACING.minSegment / barWidth) * 100 : 0);
  let start = 0;
  return counted.map((entry, index) => {
    const major = entry.count * 100 >= PLOT.majorShare * total;
    const span = spans[index];
    const segment = { entry, share: shares[index], start, span, middle: start + span / 2, major };
    start += span;
    return segment;
  });
}

function drawnSpans(shares: number[], least: number): number[] {
  if (least * shares.length >= 100) return shares.map(() => 100 / shares.length);
  const widened = new Set<number>();
  for (;;) {
    const room = 100 - widened.size * least;
    const free = shares.reduce((sum, share, index) => (widened.has(index) ? sum : sum + share), 0);
    const narrow = shares.flatMap((share, index) =>
      !widened.has(index) && (share / free) * room < least ? [index] : []
    );
    if (narrow.length === 0) return shares.map((share, index) => (widened.has(index) ? least : (share / free) * room));
    for (const index of narrow) widened.add(index);
  }
}

/** One label in the chain of its side of the bar, in the order of the segments. */
interface Link {
  middle: number;
  width: number;
  weight: number;
  far: boolean;
}

/**
 * Centres for the labels of one side: a chain in segment order in which each label
 * keeps `gaps[k]` from the next, all inside 0..100, each as close to its middle as
 * the chain allows (weighted least squares). Neighbours that would come too close
 * form a block that sits where its members' middles pull it, within the bounds of
 * every member. Null when the chain does not fit.
 */
export function packChain(links: readonly Link[], gaps: readonly number[]): number[] | null {
  const n = links.length;
  // The chain fits when its tightest packing from the left stays inside.
  let edge = -Infinity;
  for (let k = 0; k < n; k += 1) {
    edge = Math.max(links[k].width / 2, k === 0 ? -Infinity : edge + gaps[k - 1]);
    if (edge > 100 - links[k].width / 2 + 1e-9) return null;
  }
  interface Block {
    first: number;
    last: number;
    pull: number;
    weight: number;
    lo: number;
    hi: number;
    at: number;
  }
  const offsets = [0];
  for (let k = 1; k < n; k += 1) offsets.push(offsets[k - 1] + gaps[k - 1]);
  const settle = (block: Block) => {
    const ideal = block.pull / block.weight;
    block.at = Math.min(Math.max(ideal, block.lo), block.hi);
  };
  const blocks: Block[] = [];
  for (let k = 0; k < n; k += 1) {
    const { middle, width, weight } = links[k];
    // Positions are kept as the place of the block's first member's centre.
    const block: Block = {
      first: k,
      last: k,
      pull: (middle - 0) * weight,
      weight,
      lo: width / 2,
      hi: 100 - width / 2,
      at: 0
    };
    settle(block);
    blocks.push(block);
    while (blocks.length > 1) {
      const last = blocks[blocks.length - 1];
      const before = blocks[blocks.length - 2];
      const reach = before.at + offsets[last.first] - offsets[before.first];
      if (reach <= last.at + 1e-9) break;
      const shift = offsets[last.first] - offsets[before.first];
      before.pull += last.pull - shift * last.weight;
      before.weight += last.weight;
      before.lo = Math.max(before.lo, last.lo - shift);
      before.hi = Math.min(before.hi, last.hi - shift);
      before.last = last.last;
      settle(before);
      blocks.pop();
    }
  }
  const centres: number[] = new Array(n);
  for (const block of blocks)
    for (let k = block.first; k <= block.last; k += 1) centres[k] = block.at + offsets[k] - offsets[block.first];
  return centres;
}

/**
 * The turn of each leader of one side, as a level counted from the bar (1 the
 * nearest), 0 for a straight leader. Leaders that run across the same stretch turn
 * at different levels: of those running right the one further right turns nearer
 * the bar, of those running left the one further left, so that none crosses another.
 */
export function elbowLevels(middles: readonly number[], columns: readonly number[]): number[] {
  const levels = middles.map(() => 0);
  const n = middles.length;
  for (let i = n - 1; i >= 0; i -= 1) {
    if (!(columns[i] > middles[i])) continue;
    let level = 1;
    for (let j = i + 1; j < n; j += 1)
      if (columns[j] > middles[j] && middles[j] <= columns[i] + 1e-9) level = Math.max(level, levels[j] + 1);
    levels[i] = level;
  }
  for (let i = 0; i < n; i += 1) {
    if (!(columns[i] < middles[i])) continue;
    let level = 1;
    for (let j = 0; j < i; j += 1)
      if (columns[j] < middles[j] && columns[i] <= middles[j] + 1e-9) level = Math.max(level, levels[j] + 1);
    levels[i] = level;
  }
  return levels;
}

/**
 * Moves each leader's column that would rise right beside another leader's first
 * stretch (closer than a pixel, where the two read as one line) to a pixel from it,
 * pushing its neighbours along as far as the chain's spacing and the plot allow.
 * Returns how many columns stay too close.
 */
function keepOffStubs(links: readonly Link[], gaps: readonly number[], centres: number[], unit: number): number {
  const room = (SPACING.minSegment / 2) * unit;
  // The middles rise in chain order: the nearest other middles are found by halving.
  const crowded = (k: number, at: number) => {
    if (Math.abs(at - links[k].middle) <= 1e-9) return false;
    let [lo, hi] = [0, links.length];
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (links[mid].middle < at) lo = mid + 1;
      else hi = mid;
    }
    for (let j = Math.max(0, lo - 1); j <= Math.min(links.length - 1, lo); j += 1)
      if (j !== k && Math.abs(at - links[j].middle) < room - 1e-9) return true;
    return false;
  };
  // Places column k at `at` and pushes the ones after (or before) it; false when a label would leave the plot.
  const shove = (k: number, at: number): boolean => {
    const moved = [...centres];
    moved[k] = at;
    for (let i = k + 1; i < moved.length; i += 1) moved[i] = Math.max(moved[i], moved[i - 1] + gaps[i - 1]);
    for (let i = k - 1; i >= 0; i -= 1) moved[i] = Math.min(moved[i], moved[i + 1] - gaps[i]);
    if (moved.some((centre, i) => centre < links[i].width / 2 - 1e-9 || centre > 100 - links[i].width / 2 + 1e-9))
      return false;
    moved.forEach((centre, i) => (centres[i] = centre));
    return true;
  };
  for (let pass = 0; pass < 3; pass += 1) {
    let left = 0;
    centres.forEach((centre, k) => {
      if (!crowded(k, centre)) return;
      const options = links
        .filter((link, j) => j !== k && Math.abs(link.middle - centre) < 2 * room)
        .flatMap((link) => [link.middle - room, link.middle + room])
        .filter((at) => !crowded(k, at))
        .sort((a, b) => Math.abs(a - centre) - Math.abs(b - centre));
      if (!options.some((at) => shove(k, at))) left += 1;
    });
    if (left === 0 || pass === 2) return centres.filter((centre, k) => crowded(k, centre)).length;
  }
  return 0;
}

/** The gap between the bar and the inner row of a side, where leaders turn, in pixels. */
const turnGap = (above: boolean) =>
  above ? PLOT.barTop - (LABEL_ROWS[0].y + PLOT.labelHeight) : LABEL_ROWS[1].y - PLOT.barBottom;
const maxLevels = (above: boolean) => Math.floor(turnGap(above) / SPACING.elbow) - 1;

// What a row costs a label beyond its displacement, in square pixels: an outer row
// is further from the bar, and a large division's label belongs above its segment.
const ROW_COST = { outer: 24 ** 2, majorOuter: 80 ** 2, majorBelow: 40 ** 2 } as const;
const MAJOR_WEIGHT = 25;

interface SideLayout {
  members: number[];
  centres: number[];
  levels: number[];
}

interface Trial {
  /** How far the layout is from fitting (0 when it fits). */
  excess: number;
  cost: number;
  sides: SideLayout[];
}

const better = (a: Trial, b: Trial) =>
  a.excess < b.excess - 1e-9 || (a.excess <= b.excess + 1e-9 && a.cost < b.cost - 1e-9);

interface SideTrial extends SideLayout {
  excess: number;
  cost: number;
}

/**
 * Lays out one side of the bar: the labels `members` (in segment order), each in
 * the inner row or, where `far`, the outer one. The side is one chain in segment
 * order, so that the leaders' columns keep the segments' order: labels of the inner
 * row keep their spacing, a leader to the outer row passes the inner labels at
 * `clearance`, and two outer labels keep their spacing even across the inner labels
 * between them.
 */
function layoutSide(
  segments: readonly PlacedSegment<BarEntry>[],
  widths: readonly number[],
  members: number[],
  far: boolean[],
  above: boolean,
  unit: number
): SideTrial {
  const links: Link[] = members.map((index, k) => ({
    middle: segments[index].middle,
    width: widths[index],
    weight: segments[index].major ? MAJOR_WEIGHT : 1,
    far: far[k]
  }));
  const gaps: number[] = [];
  for (let k = 0; k + 1 < links.length; k += 1) {
    const [a, b] = [links[k], links[k + 1]];
    if (a.far === b.far) gaps.push(Math.max((a.width + b.width) / 2 + SPACING.label * unit, SPACING.leader * unit));
    else gaps.push((a.far ? b.width : a.width) / 2 + SPACING.clearance * unit);
  }
  // Two outer labels with inner ones between them must still keep apart.
  let previous = -1;
  links.forEach((link, k) => {
    if (!link.far) return;
    if (previous >= 0 && k > previous + 1) {
      let span = 0;
      for (let i = previous; i < k; i += 1) span += gaps[i];
      const need = (links[previous].width + link.width) / 2 + SPACING.label * unit;
      if (span < need) {
        gaps[previous] += (need - span) / 2;
        gaps[k - 1] += (need - span) / 2;
      }
    }
    previous = k;
  });
  const centres = packChain(links, gaps);
  if (centres === null) {
    const needed = gaps.reduce((sum, gap) => sum + gap, 0) + (links[0].width + links[links.length - 1].width) / 2;
    return { members, centres: [], levels: [], excess: 1 + Math.max(0, (needed - 100) / unit), cost: 0 };
  }
  let excess = keepOffStubs(links, gaps, centres, unit);
  const levels = elbowLevels(
    links.map((link) => link.middle),
    centres
  );
  excess += Math.max(0, Math.max(0, ...levels) - maxLevels(above)) * 10;
  let cost = 0;
  links.forEach((link, k) => {
    const shift = (centres[k] - link.middle) / unit;
    cost += link.weight * shift * shift;
    const { major, start, span } = segments[members[k]];
    if (link.far) cost += major ? ROW_COST.majorOuter : ROW_COST.outer;
    if (!above && major) cost += ROW_COST.majorBelow;
    // A large division's label stays over its own segment, or the layout does not fit.
    if (major && (centres[k] < start - 1e-9 || centres[k] > start + span + 1e-9)) excess += 1;
  });
  return { members, centres, levels, excess, cost };
}

/**
 * Lays out the labels `0..count-1` given their rows (0 and 2 above the bar, 1 and 3
 * below; 0 and 1 next to it). Sides already laid out with the same members are
 * taken from `seen`.
 */
function tryRows(
  segments: readonly PlacedSegment<BarEntry>[],
  widths: readonly number[],
  rows: readonly number[],
  count: number,
  unit: number,
  seen: Map<string, SideTrial>
): Trial {
  const sides = [true, false].map((above) => {
    const members: number[] = [];
    const far: boolean[] = [];
    for (let index = 0; index < count; index += 1)
      if ((rows[index] % 2 === 0) === above) {
        members.push(index);
        far.push(rows[index] >= 2);
      }
    const key = `${above}:${members.map((index, k) => (far[k] ? -index - 1 : index)).join(',')}`;
    let side = seen.get(key);
    if (side === undefined) {
      side = layoutSide(segments, widths, members, far, above, unit);
      seen.set(key, side);
    }
    return side;
  });
  return { excess: sides[0].excess + sides[1].excess, cost: sides[0].cost + sides[1].cost, sides };
}

/**
 * Rows for the first `count` labels: from `start` when given, else from two
 * beginnings (each label in turn where it fits best, and the rows taken in turn),
 * each improved one move at a time; the better of them.
 */
function chooseRows(
  segments: readonly PlacedSegment<BarEntry>[],
  widths: readonly number[],
  count: number,
  unit: number,
  start?: readonly number[]
): { rows: number[]; trial: Trial } {
  const seen = new Map<string, SideTrial>();
  const evaluate = (rows: readonly number[], upTo = count) => tryRows(segments, widths, rows, upTo, unit, seen);
  const greedy = () => {
    const rows: number[] = [];
    for (let index = 0; index < count; index += 1) {
      let best: Trial | null = null;
      let bestRow = 0;
      for (const row of [0, 1, 2, 3]) {
        rows[index] = row;
        const trial = evaluate(rows, index + 1);
        if (best === null || better(trial, best)) [best, bestRow] = [trial, row];
      }
      rows[index] = bestRow;
    }
    return rows;
  };
  // Large divisions next to the bar, above first; the others around all four rows.
  const turns = () => {
    let [major, minor] = [0, 0];
    return segments.slice(0, count).map((segment) => (segment.major ? [0, 1][major++ % 2] : [1, 2, 3, 0][minor++ % 4]));
  };
  const improve = (rows: number[]) => {
    let current = evaluate(rows);
    for (let pass = 0; pass < 4; pass += 1) {
      let improved = false;
      const attempt = (change: () => void, undo: () => void) => {
        change();
        const trial = evaluate(rows);
        if (better(trial, current)) [current, improved] = [trial, true];
        else undo();
      };
      for (let index = 0; index < count; index += 1) {
        for (const row of [0, 1, 2, 3]) {
          const was = rows[index];
          if (row !== was)
            attempt(
              () => (rows[index] = row),
              () => (rows[index] = was)
            );
        }
        if (index + 1 < count && rows[index] !== rows[index + 1]) {
          const swap = () => ([rows[index], rows[index + 1]] = [rows[index + 1], rows[index]]);
          attempt(swap, swap);
        }
      }
      if (!improved) break;
    }
    return { rows, trial: current };
  };
  const results = (start ? [start.slice(0, count)] : [greedy(), turns()]).map(improve);
  return results.reduce((best, result) => (better(result.trial, best.trial) ? result : best));
}

/**
 * Where each division's label goes, given each label's natural width in per cent of
 * the plot and the plot's width in pixels.
 *
 * Labels sit in four rows, two on each side of the bar; every label is centred on
 * its leader, which leaves its segment's middle straight from the bar, turns in the
 * gap next to the bar and runs across to the label, passing between the labels of
 * the inner row when the label sits in the outer one. On each side the leaders'
 * columns keep the order of the segments, so no two leaders cross and none runs
 * through a label. Large divisions prefer the inner row above the bar, centred over
 * their segment, and their labels never leave their own segment; the rows are
 * chosen so that labels move as little as they can.
 *
 * When not every label fits, the longest labels are cut short first, all to the
 * same length (down to `SPACING.minLabel`); when even that is not enough, the
 * labels of the smallest divisions give way, as few as can be, and are listed
 * under the bar instead.
 */
export function placeLabels<E extends BarEntry>(
  segments: readonly PlacedSegment<E>[],
  naturalWidth: (segment: PlacedSegment<E>) => number = () => 12,
  plotWidth = 600
): BarLayout<E> {
  const unit = 100 / Math.max(plotWidth, 1);
  const natural = segments.map((segment) =>
    Math.min(naturalWidth(segment), segment.major ? MAX_WIDTH.major : MAX_WIDTH.minor)
  );
  const floor = Math.min(SPACING.minLabel * unit, MAX_WIDTH.minor);
  // A large division's name is cut last: not below `majorLabel`, which a crowd of
  // small labels cannot take from it.
  const floors = segments.map((segment) =>
    segment.major ? Math.min(SPACING.majorLabel * unit, MAX_WIDTH.major) : floor
  );
  const widthsAt = (cap: number) => natural.map((width, index) => Math.min(width, Math.max(cap, floors[index])));
  // A layout of the first `count` labels cut to `cap`, or null. Starting from rows
  // that fitted narrower labels is much quicker than choosing them afresh.
  const fit = (count: number, cap: number, start?: readonly number[]) => {
    const widths = widthsAt(cap);
    const { rows, trial } = chooseRows(segments, widths, count, unit, start);
    return trial.excess > 1e-9 ? null : { rows, trial, widths };
  };

  let count = segments.length;
  let found = fit(count, Infinity);
  if (found === null) {
    // Cut the labels short as little as needed; failing that, fewer labels.
    found = fit(count, floor);
    if (found === null) {
      let [lo, hi] = [0, count - 1];
      while (lo < hi) {
        const mid = Math.ceil((lo + hi) / 2);
        const attempt = fit(mid, floor);
        if (attempt !== null) [found, lo] = [attempt, mid];
        else hi = mid - 1;
      }
      count = lo;
      found ??= fit(count, floor);
    }
    let [lo, hi] = [floor, Math.max(floor, ...natural)];
    for (let step = 0; found !== null && step < 5 && hi - lo > 4 * unit; step += 1) {
      const mid = (lo + hi) / 2;
      const attempt = fit(count, mid, found.rows) ?? fit(count, mid);
      if (attempt !== null) [found, lo] = [attempt, mid];
      else hi = mid;
    }
  }
  if (found === null) return { labels: [], rest: [...segments] };

  const { rows, trial, widths } = found;
  const labels: PlacedLabel<E>[] = new Array(count);
  for (const [sideIndex, side] of trial.sides.entries()) {
    const above = sideIndex === 0;
    const barEdge = above ? PLOT.barTop : PLOT.barBottom;
    const toward = above ? -1 : 1;
    const step = turnGap(above) / (Math.max(0, ...side.levels) + 1);
    side.members.forEach((index, k) => {
      const segment = segments[index];
      const row = LABEL_ROWS[rows[index]];
      const x = side.centres[k];
      const labelEdge = above ? row.y + PLOT.labelHeight : row.y;
      const level = side.levels[k];
      const elbow = barEdge + toward * level * step;
      const leader: [number, number][] =
        level === 0
          ? [
              [segment.middle, barEdge],
              [segment.middle, labelEdge]
            ]
          : [
              [segment.middle, barEdge],
              [segment.middle, elbow],
              [x, elbow],
              [x, labelEdge]
            ];
      labels[index] = { ...segment, x, y: row.y, width: widths[index], leader };
    });
  }
  return { labels, rest: segments.slice(count) };
}
