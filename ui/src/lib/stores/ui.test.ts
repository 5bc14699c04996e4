import { beforeEach, describe, expect, it } from 'vitest';
import { STORAGE_KEYS as KEYS } from '$lib/base/storage-keys';
import { opensView, UiState, type OpenViews } from './ui.svelte';

beforeEach(() => localStorage.clear());

describe('navigation history', () => {
  /** A state whose history holds its first step. */
  const started = () => {
    const ui = new UiState();
    ui.initNav();
    return ui;
  };

  it('goes back to the previous selection and drops forward steps on a new one', () => {
    const ui = started();
    ui.selectAgent('a');
    ui.selectAgent('b');
    ui.back();
    expect(ui.agentsSelected).toBe('a');
    expect(ui.canForward).toBe(true);
    ui.selectAgent('c');
    expect(ui.canForward).toBe(false);
    expect(ui.navStack.map((s) => s.agentsSelected)).toEqual([null, 'a', 'c']);
  });

  it('adds no step for the same view, nor for another tool in the Tools section', () => {
    const ui = started();
    ui.setSection('tools');
    ui.openTools('codex');
    ui.openTools('qwen');
    ui.setSection('tools');
    expect(ui.navStack).toHaveLength(2);
    ui.back();
    expect(ui.section).toBe('personas');
    expect(ui.toolsSelected).toBe('qwen');
  });

  it('keeps the newest 100 steps', () => {
    const ui = started();
    for (let i = 0; i < 100; i++) ui.selectAgent(`agent-${i}`);
    expect(ui.navStack).toHaveLength(100);
    expect(ui.navStack[0].agentsSelected).toBe('agent-0');
    expect(ui.navIndex).toBe(99);
    expect(ui.canBack).toBe(true);
    expect(ui.canForward).toBe(false);
  });

  it('keeps the selected agent across a section change', () => {
    const ui = started();
    ui.selectAgent('a');
    ui.setSection('tools');
    ui.setSection('personas');
    expect(ui.agentsSelected).toBe('a');
  });

  it('records one step for openAgents and starts with Back disabled', () => {
    const ui = started();
    expect(ui.canBack).toBe(false);
    ui.selectAgent('x');
    ui.openAgents('design', 'attention');
    expect(ui.navStack).toHaveLength(3);
    expect(ui.snapshotNav()).toMatchObject({ agentsCategory: 'design', agentsLens: 'attention', agentsSelected: null });
  });

  describe('after a change of catalog', () => {
    // The old catalog's division "08-finance" with its agent "ledger"; "design" and
    // "ada" are in both.
    const NEW_DIVISIONS = new Set(['design']);
    const NEW_AGENTS = new Set(['ada']);
    const follow = (ui: UiState) =>
      ui.followCatalog(
        (slug) => NEW_DIVISIONS.has(slug),
        (slug) => NEW_AGENTS.has(slug)
      );
    const steps = (ui: UiState) => ui.navStack.map((step) => [step.section, step.agentsCategory, step.agentsSelected]);

    it('forgets a division and an agent it lacks, here and in the history, without a step of its own', () => {
      const ui = started();
      ui.setAgentsCategory('08-finance');
      ui.selectAgent('ledger');
      ui.setAgentsCategory('design');
      ui.selectAgent('ada');
      ui.setAgentsCategory('08-finance');
      ui.selectAgent('ledger');
      follow(ui);
      expect(ui.snapshotNav()).toMatchObject({ agentsCategory: null, agentsSelected: null });
      // The first three steps became one; the index follows the view.
      expect(steps(ui)).toEqual([
        ['personas', null, null],
        ['personas', 'design', null],
        ['personas', 'design', 'ada'],
        ['personas', null, 'ada'],
        ['personas', null, null]
      ]);
      expect(ui.navIndex).toBe(4);
      ui.back();
      expect(ui.snapshotNav()).toMatchObject({ agentsCategory: null, agentsSelected: 'ada' });
      ui.back();
      expect(ui.snapshotNav()).toMatchObject({ agentsCategory: 'design', agentsSelected: 'ada' });
      // Nothing went: a second look changes nothing.
      follow(ui);
      expect(ui.navStack).toHaveLength(5);
      expect(ui.navIndex).toBe(2);
    });

    it.each([
      ['a division and agent both catalogs have', 'design', 'ada', ['design', 'ada']],
      ['an agent the catalog has, in a division it lacks', '08-finance', 'ada', [null, 'ada']],
      ['nothing chosen', null, null, [null, null]]
    ])('keeps %s', (_name, division, agent, kept) => {
      const ui = started();
      ui.setAgentsCategory(division);
      ui.selectAgent(agent);
      ui.setSection('tools');
      follow(ui);
      expect([ui.agentsCategory, ui.agentsSelected]).toEqual(kept);
      expect(ui.section).toBe('tools');
    });
  });
});

describe('opensView', () => {
  const at: OpenViews = {
    section: 'personas',
    agentsSelected: 'a',
    toolsSelected: null,
    projectsSelected: null,
    teamsSelected: null
  };
  it.each<[string, Partial<OpenViews>, boolean]>([
    ['another section', { section: 'tools' }, true],
    ['another agent', { agentsSelected: 'b' }, true],
    ['a tool', { toolsSelected: 'codex' }, true],
    ['a project', { projectsSelected: '/p' }, true],
    ['a team', { teamsSelected: 't1' }, true],
    ['the detail closed', { agentsSelected: null }, false],
    ['nothing', {}, false]
  ])('%s: %s', (_name, change, opened) => {
    expect(opensView(at, { ...at, ...change })).toBe(opened);
  });
});

describe('stored preferences', () => {
  const load = (key: string, value: string) => {
    localStorage.setItem(key, value);
    const ui = new UiState();
    ui.loadDefaultSectionFromStorage();
    ui.loadActivitySettingsFromStorage();
    ui.loadSidebarCollapsedFromStorage();
    ui.loadSidebarWidthFromStorage();
    ui.loadDetailPaneWidthFromStorage();
    ui.loadVibrancyMaterialFromStorage();
    return ui;
  };

  it.each([
    [KEYS.sidebarWidth, '900', 'sidebarWidth', 360],
    [KEYS.sidebarWidth, '12.5', 'sidebarWidth', 168],
    [KEYS.sidebarWidth, 'abc', 'sidebarWidth', 200],
    [KEYS.sidebarWidth, '', 'sidebarWidth', 168],
    [KEYS.sidebarWidth, '250.5', 'sidebarWidth', 251],
    [KEYS.activityMaxJobs, 'abc', 'activityMaxJobs', 50],
    [KEYS.activityMaxJobs, '0', 'activityMaxJobs', 1],
    [KEYS.activityMaxJobs, '5000', 'activityMaxJobs', 1000],
    [KEYS.activityMaxLines, '0', 'activityMaxLines', 100],
    [KEYS.activityMaxLines, 'x', 'activityMaxLines', 500],
    [KEYS.sidebarCollapsed, '1', 'sidebarCollapsed', true],
    [KEYS.sidebarCollapsed, 'true', 'sidebarCollapsed', false],
    [KEYS.vibrancyMaterial, 'Sidebar', 'vibrancyMaterial', 'Sidebar'],
    [KEYS.vibrancyMaterial, 'Glass', 'vibrancyMaterial', 'HudWindow'],
    [KEYS.defaultSection, 'dashboard', 'section', 'dashboard'],
    [KEYS.defaultSection, 'runbooks', 'section', 'personas']
  ] as const)('%s = %j gives %s %j', (key, value, field, expected) => {
    expect(load(key, value)[field]).toBe(expected);
  });

  it('clamps the detail pane to 60 % of the window width', () => {
    const saved = (globalThis as any).window;
    try {
      (globalThis as any).window = { innerWidth: 1200 };
      expect(load(KEYS.detailPaneWidth, '900').detailPaneWidth).toBe(720);
      (globalThis as any).window = { innerWidth: 500 };
      expect(load(KEYS.detailPaneWidth, '900').detailPaneWidth).toBe(320);
    } finally {
      (globalThis as any).window = saved;
    }
  });

  it.each([
    ['theme', (ui: UiState) => ui.setTheme('dark'), KEYS.theme, 'dark'],
    ['defaultSection', (ui: UiState) => ui.setDefaultSection('tools'), KEYS.defaultSection, 'tools'],
    ['vibrancyMaterial', (ui: UiState) => ui.setVibrancyMaterial('Off'), KEYS.vibrancyMaterial, 'Off'],
    ['activityMaxJobs', (ui: UiState) => ui.setActivityMaxJobs(0), KEYS.activityMaxJobs, '1'],
    ['activityMaxLines', (ui: UiState) => ui.setActivityMaxLines(250), KEYS.activityMaxLines, '250'],
    ['sidebarCollapsed', (ui: UiState) => ui.toggleSidebarCollapsed(), KEYS.sidebarCollapsed, '1'],
    ['sidebarWidth', (ui: UiState) => ui.setSidebarWidth(300), KEYS.sidebarWidth, '300'],
    ['detailPaneWidth', (ui: UiState) => ui.setDetailPaneWidth(10), KEYS.detailPaneWidth, '320']
  ] as const)('stores %s under its own key and reads it back', (field, set, key, stored) => {
    const ui = new UiState();
    set(ui);
    expect(localStorage.getItem(key)).toBe(stored);
    expect(Object.keys(KEYS).filter((k) => localStorage.getItem(KEYS[k as keyof typeof KEYS]) !== null)).toHaveLength(
      1
    );
    const again = load(key, stored);
    again.loadThemeFromStorage();
    expect(again[field]).toBe(ui[field]);
  });

  it('never writes back on reading, and setters store the clamped value', () => {
    localStorage.setItem(KEYS.sidebarWidth, '900');
    const ui = new UiState();
    ui.loadSidebarWidthFromStorage();
    expect(localStorage.getItem(KEYS.sidebarWidth)).toBe('900');
    ui.setSidebarWidth(Number.NaN);
    expect(localStorage.getItem(KEYS.sidebarWidth)).toBe('200');
    ui.setActivityMaxLines(20000);
    expect(localStorage.getItem(KEYS.activityMaxLines)).toBe('10000');
  });
});
