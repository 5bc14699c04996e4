import { describe, expect, it } from 'vitest';
import type { InstalledAgent } from '$lib/bridge';
import { installedRow } from '../../../../tests/fixtures/records';
import { countBy, dashboardFigures, divisionChips, figureTiles, projectColor, type DashboardInputs } from './figures';

const COLORS: Record<string, string> = { design: '#f00', engineering: '#0f0' };
function inputs(installed: InstalledAgent[], extra: Partial<DashboardInputs> = {}): DashboardInputs {
  return {
    installed,
    tools: [{ tool: 'claudeCode', detected: true }],
    agents: [
      { slug: 'a', category: 'design' },
      { slug: 'b', category: 'engineering' },
      { slug: 'c', category: 'engineering' }
    ],
    tiles: [],
    targets: [{ id: 'claudeCode' }, { id: 'codex' }, { id: 'gemini' }],
    labelOf: (slug) => slug.toUpperCase(),
    colorOf: (slug) => COLORS[slug] ?? '#94A3B8',
    ...extra
  };
}

describe('dashboard figures', () => {
  it('gives zeros and empty lists with nothing installed', () => {
    const figures = dashboardFigures(inputs([]));
    expect(figures).toMatchObject({
      agentsAvailable: 3,
      totalInstalled: 0,
      needAttention: 0,
      foundToTrack: 0,
      globalByTool: [],
      projects: [],
      toolCoverage: [],
      donuts: []
    });
    expect(Object.values(figures.states)).toEqual([0, 0, 0, 0, 0]);
  });

  it('keeps untracked files out of the totals but counts them for health and coverage', () => {
    const figures = dashboardFigures(
      inputs([
        installedRow({ slug: 'a', tool: 'codex', state: 'foreign' }),
        installedRow({ slug: 'b', tool: 'codex', state: 'foreign', projectPath: '/p' })
      ])
    );
    expect(figures.totalInstalled).toBe(0);
    expect(figures.globalRows + figures.projectRows).toBe(0);
    expect(figures.projects).toEqual([]);
    expect(figures.foundToTrack).toBe(2);
    expect(figures.states).toEqual({ current: 0, outdated: 0, modified: 0, foreign: 2, removed: 0 });
    // Codex is not among the detected tools: it counts as not detected.
    expect(figures.toolCoverage).toEqual([{ tool: 'codex', count: 2, detected: false }]);
  });

  it('counts attention, groups by tool and folder largest first with first-seen ties', () => {
    const figures = dashboardFigures(
      inputs([
        installedRow({ slug: 'a', tool: 'gemini', state: 'current' }),
        installedRow({ slug: 'a', tool: 'claudeCode', state: 'outdated' }),
        installedRow({ slug: 'b', tool: 'claudeCode', state: 'modified' }),
        installedRow({ slug: 'c', tool: 'gemini', state: 'removed' }),
        installedRow({ slug: 'a', tool: 'codex', state: 'current', projectPath: '/w/one' }),
        installedRow({ slug: 'b', tool: 'codex', state: 'current', projectPath: '/w/two' }),
        installedRow({ slug: 'c', tool: 'codex', state: 'current', projectPath: '/w/two' })
      ])
    );
    expect(figures.needAttention).toBe(3);
    expect(figures.globalByTool).toEqual([
      { key: 'gemini', value: 2 },
      { key: 'claudeCode', value: 2 }
    ]);
    expect(figures.projects.map((p) => [p.label, p.total])).toEqual([
      ['two', 2],
      ['one', 1]
    ]);
    // Registry order, not count order.
    expect(figures.toolCoverage.map((t) => t.tool)).toEqual(['claudeCode', 'codex', 'gemini']);
  });

  it('puts agents the catalog lost under "uncategorized" in the fallback colour', () => {
    const figures = dashboardFigures(
      inputs([installedRow({ slug: 'gone', tool: 'codex', state: 'current', projectPath: '/p' })])
    );
    expect(figures.projects[0].divisions).toEqual([
      { slug: 'uncategorized', label: 'UNCATEGORIZED', color: '#94A3B8', value: 1 }
    ]);
  });

  it('orders every donut by the divisions across all installs, ties by slug', () => {
    const agents = ['x', 'y', 'z', 'w'].map((slug, i) => ({ slug, category: ['zeta', 'alpha', 'alpha', 'mid'][i] }));
    const figures = dashboardFigures(
      inputs(
        [
          installedRow({ slug: 'x', tool: 'codex', state: 'current' }),
          installedRow({ slug: 'w', tool: 'claudeCode', state: 'current' }),
          installedRow({ slug: 'y', tool: 'claudeCode', state: 'foreign' }),
          installedRow({ slug: 'z', tool: 'codex', state: 'current' })
        ],
        { agents }
      )
    );
    // alpha 2, then the ties mid and zeta by slug.
    expect(figures.donuts.map((d) => [d.tool, d.total, d.segments.map((s) => s.slug)])).toEqual([
      ['claudeCode', 2, ['alpha', 'mid']],
      ['codex', 2, ['alpha', 'zeta']]
    ]);
  });

  it('shows four division chips of six and counts the rest', () => {
    const agents = ['a', 'b', 'c', 'd', 'e', 'f'].map((slug) => ({ slug, category: `div-${slug}` }));
    const figures = dashboardFigures(
      inputs(
        agents.map((agent) =>
          installedRow({ slug: agent.slug, tool: 'codex', state: 'current', projectPath: '/proj' })
        ),
        { agents }
      )
    );
    const { shown, more } = divisionChips(figures.projects[0].divisions);
    expect(shown).toHaveLength(4);
    expect(more).toBe(2);
    expect(divisionChips([1, 2, 3, 4]).more).toBe(0);
  });
});

describe('helpers', () => {
  it('spreads project colours by the golden angle', () => {
    expect(projectColor(0)).toBe('hsl(25 60% 55%)');
    expect(projectColor(1)).toBe(`hsl(${137.508 + 25} 60% 55%)`);
    expect(projectColor(3)).toBe(`hsl(${(3 * 137.508 + 25) % 360} 60% 55%)`);
  });

  it('counts by key with stable ties', () => {
    expect(countBy(['b', 'a', 'b', 'c', 'a'], (x) => x)).toEqual([
      { key: 'b', value: 2 },
      { key: 'a', value: 2 },
      { key: 'c', value: 1 }
    ]);
  });
});

describe('the figures above the cards', () => {
  it.each([
    { attention: 0, foreign: 0, shown: ['all', 'all'] },
    { attention: 2, foreign: 0, shown: ['all', 'all', 'attention'] },
    { attention: 0, foreign: 1, shown: ['all', 'all', 'foreign'] },
    { attention: 3, foreign: 1, shown: ['all', 'all', 'attention', 'foreign'] }
  ])('with $attention to attend to and $foreign to track opens the lenses $shown', ({ attention, foreign, shown }) => {
    const installed = [
      ...Array.from({ length: attention }, (_, n) =>
        installedRow({ slug: `a${n}`, tool: 'claudeCode', state: 'outdated' })
      ),
      ...Array.from({ length: foreign }, (_, n) =>
        installedRow({ slug: `f${n}`, tool: 'claudeCode', state: 'foreign' })
      )
    ];
    const figures = dashboardFigures(inputs(installed));
    const tiles = figureTiles(figures);
    expect(tiles.map((tile) => tile.lens)).toEqual(shown);
    expect(tiles[0]).toMatchObject({ value: figures.agentsAvailable, caption: 'dashboard.agentsAvailable' });
    expect(tiles.slice(2).map((tile) => [tile.value, tile.tone])).toEqual([
      ...(attention > 0 ? [[figures.needAttention, 'warning']] : []),
      ...(foreign > 0 ? [[foreign, 'info']] : [])
    ]);
  });
});
