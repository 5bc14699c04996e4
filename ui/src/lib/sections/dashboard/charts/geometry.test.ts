import { describe, expect, it } from 'vitest';
import { arcDash, circleArcs } from './geometry';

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
