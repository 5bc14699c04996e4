// Line-by-line alignment of an installed file (on disk) against what an install
// would write now (the catalog's rendering): a longest-common-subsequence walk.

export interface DiffEntry {
  /** " " in both texts, "-" only on disk, "+" only in the catalog's rendering. */
  tag: ' ' | '-' | '+';
  /** The line without its LF (a CR stays). */
  text: string;
  /** 1-based line number on disk; null for "+". */
  oldNo: number | null;
  /** 1-based line number in the catalog's rendering; null for "-". */
  newNo: number | null;
}

/** Above this many lines in total the texts are shown one after the other, unaligned. */
export const ALIGN_LIMIT = 4000;

export function lineDiff(oldText: string, newText: string): DiffEntry[] {
  // Only LF ends a line: the empty text is one empty line, a final LF leaves an empty last line.
  const a = oldText.split('\n');
  const b = newText.split('\n');
  const n = a.length;
  const m = b.length;
  const removed = (i: number): DiffEntry => ({ tag: '-', text: a[i], oldNo: i + 1, newNo: null });
  const added = (j: number): DiffEntry => ({ tag: '+', text: b[j], oldNo: null, newNo: j + 1 });

  if (n + m > ALIGN_LIMIT) return [...a.map((_, i) => removed(i)), ...b.map((_, j) => added(j))];

  // lengths[i * width + j]: the longest common subsequence of a[i..] and b[j..]. It
  // never exceeds 2000 within the limit, so 16 bits hold it.
  const width = m + 1;
  const lengths = new Uint16Array((n + 1) * width);
  for (let i = n - 1; i >= 0; i--) {
    for (let j = m - 1; j >= 0; j--) {
      lengths[i * width + j] =
        a[i] === b[j]
          ? lengths[(i + 1) * width + j + 1] + 1
          : Math.max(lengths[(i + 1) * width + j], lengths[i * width + j + 1]);
    }
  }

  const entries: DiffEntry[] = [];
  let i = 0;
  let j = 0;
  while (i < n && j < m) {
    if (a[i] === b[j]) {
      entries.push({ tag: ' ', text: a[i], oldNo: i + 1, newNo: j + 1 });
      i += 1;
      j += 1;
    } else if (lengths[(i + 1) * width + j] >= lengths[i * width + j + 1]) {
      // A tie goes to the removal: inside a changed block the disk's lines come first.
      entries.push(removed(i++));
    } else {
      entries.push(added(j++));
    }
  }
  while (i < n) entries.push(removed(i++));
  while (j < m) entries.push(added(j++));
  return entries;
}

export function diffStats(entries: readonly DiffEntry[]): { added: number; removed: number } {
  let added = 0;
  let removed = 0;
  for (const entry of entries) {
    if (entry.tag === '+') added += 1;
    else if (entry.tag === '-') removed += 1;
  }
  return { added, removed };
}
