// The fixed geometry of the dashboard's circle charts: their box, their rings and
// the arcs of their slices. Pure, so that tables can pin it. The catalog bar's
// segments and labels are placed by label-packer.ts.
import type { Segment, Slice } from './types';

/** Every circle is drawn in a 120-unit square around its centre. */
export const CHART_BOX = 120;
export const CENTER = 60;

export const DONUT = { radius: 50, stroke: 16 } as const;
export const SUNBURST_OUTER = { radius: 50, stroke: 16 } as const;
export const SUNBURST_INNER = { radius: 29, stroke: 12 } as const;
/** Division names a legend lists before the rest are folded behind "+N more". */
export const LEGEND_LIMIT = 16;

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

/** The sum of the segments' values, a negative one counted as 0: what a full circle stands for. */
export function circleTotal(segments: readonly Segment[]): number {
  return segments.reduce((sum, segment) => sum + Math.max(0, segment.value), 0);
}

/** A segment as a slice of a circle, with the tooltip the view words ("label: value"). */
export function segmentSlice(segment: Segment, title: string): Slice {
  return {
    value: segment.value,
    color: segment.color,
    title,
    onclick: segment.onclick
  };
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
