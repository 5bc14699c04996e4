// What the chart components draw: one slice of a circle, or one row of a legend.
export interface Slice {
  value: number;
  color: string;
  /** Tooltip of the slice. */
  title: string;
  /** Accessible name; the tooltip when absent. */
  label?: string;
  dimmed?: boolean;
  onclick?: () => void;
  onenter?: () => void;
  onleave?: () => void;
}

export interface Segment {
  label: string;
  value: number;
  color: string;
  onclick?: () => void;
}

export interface Group extends Segment {
  children: Segment[];
}

export interface DivisionEntry {
  slug: string;
  label: string;
  color: string;
  count: number;
}
