// The interface's view of the tools registry. It reads the very document the back
// end compiles in, so the two cannot drift apart.
import registryDocument from '../../../../resources/tools.json';
import { toolLogos } from './logos';

export { toolLogos };

export interface ToolMeta {
  id: string;
  label: string;
  short: string;
  kebab: string;
  accent: string;
  icon: string | null;
  order?: number;
  scope?: { user?: boolean; project?: boolean };
  detect: { dirs: string[]; agentsDir: string | null };
  version: { bin: string; args: string[] };
  /** Run by the back end only when the program of `version` cannot be started. */
  versionFallback?: { bin: string; args: string[] };
  format?: string;
  installKind: 'per-agent' | 'roster' | 'plugin' | string;
  slugFrom: 'source' | 'name' | null;
  slugPrefix?: string;
  dest: { user: string[]; project: string[] };
}

export interface InstallTarget {
  id: string;
  label: string;
  scope: 'user' | 'project';
  supportsUser: boolean;
  supportsProject: boolean;
}

const collator = new Intl.Collator();

export const toolRegistry: readonly ToolMeta[] = Object.values(
  (registryDocument as unknown as { tools: Record<string, ToolMeta> }).tools
).sort((a, b) => (a.order ?? 999) - (b.order ?? 999) || collator.compare(a.label, b.label));

export const toolsById: ReadonlyMap<string, ToolMeta> = new Map(toolRegistry.map((row) => [row.id, row]));

export const installableFormats: ReadonlySet<string> = new Set([
  'identity',
  'codex-toml',
  'gemini-md',
  'qwen-md',
  'cursor-mdc',
  'opencode-md',
  'skill-md'
]);

/** The back end renders these and only these; its tool lists follow the same rule. */
export function isInstallable(row: Pick<ToolMeta, 'installKind' | 'format'>): boolean {
  return row.installKind !== 'plugin' && row.format !== undefined && installableFormats.has(row.format);
}

export const installTargets: readonly InstallTarget[] = toolRegistry.filter(isInstallable).map((row) => ({
  id: row.id,
  label: row.label,
  scope: row.scope?.user ? 'user' : 'project',
  supportsUser: row.scope?.user ?? false,
  supportsProject: row.scope?.project ?? false
}));

export function toolAccent(id: string): string {
  return toolsById.get(id)?.accent ?? '#8A8F98';
}

export function registryLabel(id: string): string {
  return toolsById.get(id)?.label ?? id;
}

/** The tool's monochrome logo as SVG markup, or null when it has none. */
export function toolLogo(id: string): string | null {
  const icon = toolsById.get(id)?.icon;
  if (!icon) return null;
  return toolLogos[icon] ?? null;
}

export function toolInitial(text: string): string {
  const first = [...text.trim()][0];
  return first ? first.toUpperCase() : '?';
}

/**
 * A badge's letters, different for every tool of the registry: the label's initial
 * when no other tool shares it, else the initials of its words ("Claude Code" CC,
 * "OpenClaw" OC), else the initial with one more letter of the label ("Codex" Co,
 * "Cursor" Cu), the first of these that no tool before it in registry order took.
 */
export function monograms(rows: readonly Pick<ToolMeta, 'id' | 'label'>[]): Map<string, string> {
  const initials = rows.map((row) => toolInitial(row.label));
  const taken = new Set<string>();
  const result = new Map<string, string>();
  rows.forEach((row, index) => {
    const initial = initials[index];
    const words = row.label
      .trim()
      .split(/\s+|(?<=[a-z])(?=[A-Z])/)
      .filter((word) => word !== '');
    const letters = [...row.label.trim()].slice(1).filter((char) => /\p{L}|\p{N}/u.test(char));
    const candidates = [
      ...(initials.filter((other) => other === initial).length === 1 ? [initial] : []),
      ...(words.length > 1
        ? [
            words
              .map((word) => toolInitial(word))
              .join('')
              .slice(0, 2)
          ]
        : []),
      ...letters.map((char) => initial + char.toLowerCase())
    ];
    const chosen = candidates.find((candidate) => !taken.has(candidate)) ?? initial;
    taken.add(chosen);
    result.set(row.id, chosen);
  });
  return result;
}

const toolMonograms = monograms(toolRegistry);

/** The letters on a tool's badge; a tool the registry does not know shows its initial. */
export function toolMonogram(id: string): string {
  return toolMonograms.get(id) ?? toolInitial(registryLabel(id));
}

/**
 * The folder, relative to the tool's base folder, that it reads user-level agents
 * from: the registry's agents folder, else the folder of its first user
 * destination. Null for a tool that is not installable or takes no user-level
 * agents. The back end makes the same folder when asked to.
 */
export function userAgentsFolder(id: string): string | null {
  const row = toolsById.get(id);
  if (!row || !isInstallable(row) || !row.scope?.user) return null;
  if (row.detect?.agentsDir) return row.detect.agentsDir;
  const template = row.dest?.user[0];
  if (!template) return null;
  const parts = template.split('/');
  const at = parts.findIndex((part) => part.includes('{slug}'));
  const folder = at < 0 ? parts.slice(0, -1) : parts.slice(0, at);
  return folder.length > 0 ? folder.join('/') : null;
}

/** The paths, relative to the tool's base folder, whose presence shows the tool is here. */
export function detectionPaths(id: string): readonly string[] {
  return toolsById.get(id)?.detect?.dirs ?? [];
}
