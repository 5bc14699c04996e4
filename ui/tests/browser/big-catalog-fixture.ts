// A large catalog of one's own: 80 divisions, a few big and a long tail of small
// ones, 230 agents, with installs spread over tools, divisions and projects.
import type { FakeReply } from '../../src/lib/bridge/fake';
import type { InstallState } from '../../src/lib/bridge/types';
import { installedRow } from '../fixtures/records';
import { dashboardReplies, gitStatus } from './dash-fixtures';

const WORDS = [
  'Research',
  'Operations',
  'Logistics',
  'Compliance',
  'Localisation',
  'Infrastructure',
  'Partnerships',
  'Procurement',
  'Accessibility',
  'Observability'
];
const ICONS = ['Code', 'Palette', 'Database', 'Globe', 'Brain', 'Briefcase', 'Cloud', 'Lock', 'Terminal', 'Video'];

export const DIVISION_COUNT = 80;
// Five large divisions, then 75 of one to three agents.
const size = (d: number) => [30, 22, 16, 12, 10][d] ?? 1 + (d % 3);

export const BIG_CATEGORIES = Array.from({ length: DIVISION_COUNT }, (_, d) => ({
  slug: `division-${d + 1}`,
  // Long two-word names, as a real catalog's divisions have.
  label: `${WORDS[d % WORDS.length]} ${WORDS[(d * 7 + 3) % WORDS.length]} ${d + 1}`,
  icon: ICONS[d % ICONS.length],
  color: `hsl(${(d * 47) % 360} 65% 50%)`,
  count: size(d)
}));

export const BIG_AGENTS = BIG_CATEGORIES.flatMap((division) =>
  Array.from({ length: division.count }, (_, i) => ({
    slug: `${division.slug}-agent-${i + 1}`,
    name: `${division.label} Specialist ${i + 1}`,
    description: `Works on ${division.label.toLowerCase()}.`,
    category: division.slug,
    emoji: null,
    color: null,
    vibe: null,
    body: ''
  }))
);

const STATES: InstallState[] = ['current', 'current', 'current', 'outdated', 'modified', 'current', 'removed'];
// Every third agent installed in Claude Code, every fifth in Codex, every seventh in a project.
export const BIG_INSTALLED = BIG_AGENTS.flatMap((agent, i) => [
  ...(i % 3 === 0 ? [installedRow({ slug: agent.slug, state: STATES[i % STATES.length] })] : []),
  ...(i % 5 === 0 ? [installedRow({ slug: agent.slug, tool: 'codex' })] : []),
  ...(i % 7 === 0 ? [installedRow({ slug: agent.slug, projectPath: '/home/u/src/web-shop' })] : [])
]);

export const BIG_SOURCE = { kind: 'userClone', path: '/home/u/src/big-agents', manage: true };

export function bigCatalogReplies(overrides: Record<string, FakeReply | FakeReply[]> = {}) {
  return dashboardReplies({
    catalog_source_get: { value: BIG_SOURCE },
    catalog_status: {
      value: gitStatus({ source: BIG_SOURCE, root: BIG_SOURCE.path, agentCount: BIG_AGENTS.length })
    },
    corpus_list: { value: BIG_AGENTS },
    corpus_categories: { value: BIG_CATEGORIES },
    installs_reconcile: { value: BIG_INSTALLED },
    projects_list: { value: [] },
    ...overrides
  });
}
