// A small catalog with installs across tools and projects, the replies the
// dashboard and the settings pane read, for the fake shell of the browser tests.
import type { FakeReply } from '../../src/lib/bridge/fake';
import { installedRow } from '../fixtures/records';

const DIVISIONS = [
  ['engineering', 'Engineering', '#3B82F6', 'Code'],
  ['design', 'Design', '#EC4899', 'Palette'],
  ['marketing', 'Marketing', '#F59E0B', 'Megaphone'],
  ['testing', 'Testing', '#10B981', 'FlaskConical'],
  ['security', 'Security', '#EF4444', 'ShieldCheck'],
  ['product', 'Product', '#8B5CF6', 'Target'],
  ['sales', 'Sales', '#14B8A6', 'TrendingUp'],
  ['support', 'Support', '#64748B', 'LifeBuoy'],
  ['finance', 'Finance', '#84CC16', 'DollarSign'],
  ['academic', 'Academic', '#0EA5E9', 'GraduationCap']
] as const;
// Agents per division: a few large ones and a tail of small ones, so the bar fans labels out.
const SIZES = [40, 22, 12, 6, 3, 2, 2, 1, 1, 1];

export const AGENTS = DIVISIONS.flatMap(([category], d) =>
  Array.from({ length: SIZES[d] }, (_, i) => ({
    slug: `${category}-${i + 1}`,
    name: `${category[0].toUpperCase()}${category.slice(1)} Agent ${i + 1}`,
    description: '',
    category,
    emoji: null,
    color: null,
    vibe: null,
    body: ''
  }))
);

export const CATEGORIES = DIVISIONS.map(([slug, label, color, icon], d) => ({
  slug,
  label,
  color,
  icon,
  count: SIZES[d]
}));

export const INSTALLED = [
  installedRow({ slug: 'engineering-1' }),
  installedRow({ slug: 'engineering-2' }),
  installedRow({ slug: 'design-1', state: 'outdated' }),
  installedRow({ slug: 'testing-1', state: 'modified' }),
  installedRow({ slug: 'engineering-1', tool: 'codex' }),
  installedRow({ slug: 'marketing-1', tool: 'codex', state: 'removed' }),
  installedRow({ slug: 'security-1', tool: 'geminiCli', state: 'foreign' }),
  installedRow({ slug: 'engineering-3', tool: 'cursor', projectPath: '/home/u/src/web-shop' }),
  installedRow({ slug: 'design-2', tool: 'cursor', projectPath: '/home/u/src/web-shop' }),
  installedRow({ slug: 'product-1', tool: 'cursor', projectPath: '/home/u/src/web-shop' }),
  installedRow({ slug: 'sales-1', tool: 'cursor', projectPath: '/home/u/src/web-shop' }),
  installedRow({ slug: 'support-1', tool: 'cursor', projectPath: '/home/u/src/web-shop' }),
  installedRow({ slug: 'finance-1', tool: 'cursor', projectPath: '/home/u/src/web-shop' }),
  installedRow({ slug: 'engineering-4', projectPath: '/home/u/src/api' })
];

export const TOOLS = [
  {
    tool: 'claudeCode',
    label: 'Claude Code',
    detected: true,
    scope: 'user',
    userDest: null,
    installedCount: 5,
    customPath: null
  },
  { tool: 'codex', label: 'Codex', detected: false, scope: 'user', userDest: null, installedCount: 2, customPath: null }
];

export const SETTINGS = {
  paranoidMode: false,
  catalogStaleBannerDays: 14,
  caskIconMode: 'all',
  trendingTtlMinutes: 60,
  githubEnabled: true,
  aiFeaturesEnabled: true,
  updateAutoCheck: false,
  skippedUpdateVersions: [],
  enhancedTrendingEnabled: false,
  vulnerabilityScanningEnabled: false,
  liveEnrichmentEnabled: false,
  toolPaths: {}
};

export function gitStatus(extra: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    source: { kind: 'managed', path: '/home/u/.duzoza-agents' },
    root: '/home/u/.duzoza-agents',
    isGit: true,
    branch: 'main',
    commit: 'a1b2c3d',
    lastCommitSubject: 'Add the security division',
    lastCommitDate: '2025-05-02T10:11:12+00:00',
    dirtyCount: 0,
    remoteUrl: 'https://github.com/zezudorivuvi/duzoza-agents.git',
    repoSlug: 'zezudorivuvi/duzoza-agents',
    version: 'github:main@2025-05-02',
    fetchedAt: '2025-05-02T10:11:12Z',
    agentCount: AGENTS.length,
    ...extra
  };
}

/** Everything the frame and the dashboard ask for, for a managed git catalog. */
export function dashboardReplies(overrides: Record<string, FakeReply | FakeReply[]> = {}) {
  return {
    catalog_configured: { value: true },
    catalog_source_get: { value: { kind: 'managed', path: '/home/u/.duzoza-agents' } },
    catalog_status: { value: gitStatus() },
    catalog_detect: { value: { gitAvailable: true, scanned: false, candidates: [] } },
    corpus_list: { value: AGENTS },
    corpus_categories: { value: CATEGORIES },
    installs_reconcile: { value: INSTALLED },
    tools_list: { value: TOOLS },
    settings_get: { value: SETTINGS },
    github_status: { value: { signedIn: false, username: null, scopes: [] } },
    app_version: { value: '0.3.0' },
    ...overrides
  } satisfies Record<string, FakeReply | FakeReply[]>;
}
