// One install whose file can be compared with the catalog, as the views pass it to
// the diff view, and the short name these views give a project folder.

export interface DiffTarget {
  slug: string;
  tool: string;
  projectPath: string | null;
  /** The agent's display name. */
  name: string;
}

/** The last "/"-separated part of a folder path, trailing "/" removed; the whole path when that part is empty. */
export function projectName(path: string): string {
  const last = path.replace(/\/+$/, '').split('/').pop() ?? '';
  return last === '' ? path : last;
}
