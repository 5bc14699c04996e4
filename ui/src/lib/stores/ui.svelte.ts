// The interface's own state: section and selections, overlays, history, theme and
// the preferences kept in local storage. It calls no command.
import { oneOf, preference, type Preference } from '$lib/base/storage';
import { STORAGE_KEYS } from '$lib/base/storage-keys';

export const SECTIONS = ['dashboard', 'personas', 'tools', 'teams', 'projects', 'runbooks', 'activity'] as const;
export type SectionId = (typeof SECTIONS)[number];

/** Sections a user may land on at start-up ("runbooks" is not one). */
export const DEFAULT_SECTIONS: readonly SectionId[] = [
  'dashboard',
  'personas',
  'tools',
  'teams',
  'projects',
  'activity'
];

export type Theme = 'light' | 'dark' | 'system';
export const THEMES: readonly Theme[] = ['light', 'dark', 'system'];
export type VibrancyMaterial = 'HudWindow' | 'Sidebar' | 'FullScreenUI' | 'Off';
export const VIBRANCY_MATERIALS: readonly VibrancyMaterial[] = ['HudWindow', 'Sidebar', 'FullScreenUI', 'Off'];

export const LIMITS = {
  maxJobs: { min: 1, max: 1000, fallback: 50 },
  maxLines: { min: 100, max: 10000, fallback: 500 },
  sidebar: { min: 168, max: 360, fallback: 200 },
  detailPane: { min: 320, fallback: 420 }
} as const;

export const NAV_LIMIT = 100;
const DARK_QUERY = '(prefers-color-scheme: dark)';

export interface NavSnapshot {
  section: SectionId;
  agentsCategory: string | null;
  agentsLens: string;
  agentsSelected: string | null;
  projectsSelected: string | null;
  teamsSelected: string | null;
}

/** What the window shows: the section, and the item each section shows the detail of. */
export interface OpenViews {
  section: SectionId;
  agentsSelected: string | null;
  toolsSelected: string | null;
  projectsSelected: string | null;
  teamsSelected: string | null;
}

const DETAILS = ['agentsSelected', 'toolsSelected', 'projectsSelected', 'teamsSelected'] as const;

/** Whether going from one to the other opened something: another section, or a detail (not its closing). */
export function opensView(before: OpenViews, after: OpenViews): boolean {
  return before.section !== after.section || DETAILS.some((key) => after[key] !== null && after[key] !== before[key]);
}

function sameStep(a: NavSnapshot, b: NavSnapshot): boolean {
  return (Object.keys(a) as (keyof NavSnapshot)[]).every((key) => a[key] === b[key]);
}

/**
 * Nearest whole number (halves up), then into [min, max]. A stored text is read as a
 * number the way the page always has: blank → 0, anything else non-numeric → NaN.
 */
export function clampNumber(value: unknown, min: number, max: number): number {
  const n = typeof value === 'number' ? value : Number(value);
  const rounded = Math.floor(n + 0.5);
  return Math.min(max, Math.max(min, rounded));
}

function windowWidth(): number {
  return typeof window !== 'undefined' && typeof window.innerWidth === 'number' ? window.innerWidth : 1100;
}

/** The widest detail pane a window of `width` pixels (the current one by default) allows. */
export function detailPaneMax(width: number = windowWidth()): number {
  return Math.max(LIMITS.detailPane.min, Math.floor(0.6 * width));
}

function systemIsDark(): boolean {
  return (
    typeof window !== 'undefined' && typeof window.matchMedia === 'function' && window.matchMedia(DARK_QUERY).matches
  );
}

export function applyTheme(theme: Theme): void {
  if (typeof document === 'undefined') return;
  const resolved = theme === 'system' ? (systemIsDark() ? 'dark' : 'light') : theme;
  document.documentElement.setAttribute('data-theme', resolved);
}

/** Keeps data-theme in step with the desktop while the theme read at that moment is "system". */
export function followSystemColorScheme(readTheme: () => Theme): () => void {
  if (typeof window === 'undefined' || typeof window.matchMedia !== 'function') return () => {};
  const query = window.matchMedia(DARK_QUERY);
  const onChange = (event: MediaQueryListEvent) => {
    if (readTheme() === 'system') {
      document.documentElement.setAttribute('data-theme', event.matches ? 'dark' : 'light');
    }
  };
  query.addEventListener('change', onChange);
  return () => query.removeEventListener('change', onChange);
}

interface Range {
  min: number;
  max: () => number;
  fallback: number;
}
const JOBS_RANGE: Range = { ...LIMITS.maxJobs, max: () => LIMITS.maxJobs.max };
const LINES_RANGE: Range = { ...LIMITS.maxLines, max: () => LIMITS.maxLines.max };
const SIDEBAR_RANGE: Range = { ...LIMITS.sidebar, max: () => LIMITS.sidebar.max };
const DETAIL_PANE_RANGE: Range = { ...LIMITS.detailPane, max: detailPaneMax };

// The activity limits take their default for anything that is not a number; the
// widths keep theirs for a stored text that is not one, and take it for a value
// that is not finite.
function limitOrFallback(value: unknown, range: Range): number {
  const n = Number(value);
  return Number.isNaN(n) ? range.fallback : clampNumber(n, range.min, range.max());
}

function widthOrFallback(value: number, range: Range): number {
  return Number.isFinite(value) ? clampNumber(value, range.min, range.max()) : range.fallback;
}

function storedWidth(range: Range): (text: string) => number | undefined {
  return (text) => {
    const n = Number(text);
    return Number.isNaN(n) ? undefined : clampNumber(n, range.min, range.max());
  };
}

const prefs = {
  theme: preference(STORAGE_KEYS.theme, oneOf(THEMES)),
  defaultSection: preference(STORAGE_KEYS.defaultSection, oneOf(DEFAULT_SECTIONS)),
  vibrancyMaterial: preference(STORAGE_KEYS.vibrancyMaterial, oneOf(VIBRANCY_MATERIALS)),
  activityMaxJobs: preference(STORAGE_KEYS.activityMaxJobs, (text) => limitOrFallback(text, JOBS_RANGE)),
  activityMaxLines: preference(STORAGE_KEYS.activityMaxLines, (text) => limitOrFallback(text, LINES_RANGE)),
  sidebarCollapsed: preference(
    STORAGE_KEYS.sidebarCollapsed,
    (text) => text === '1',
    (collapsed) => (collapsed ? '1' : '0')
  ),
  sidebarWidth: preference(STORAGE_KEYS.sidebarWidth, storedWidth(SIDEBAR_RANGE)),
  detailPaneWidth: preference(STORAGE_KEYS.detailPaneWidth, storedWidth(DETAIL_PANE_RANGE))
};
type PrefKey = keyof typeof prefs;

export class UiState {
  section = $state<SectionId>('personas');
  agentsCategory = $state<string | null>(null);
  agentsLens = $state('all');
  agentsSelected = $state<string | null>(null);
  /** The Agents search text: kept while another section is shown, never a step of the history. */
  agentsQuery = $state('');
  toolsSelected = $state<string | null>(null);
  projectsSelected = $state<string | null>(null);
  teamsSelected = $state<string | null>(null);

  paletteOpen = $state(false);
  settingsOpen = $state(false);
  settingsInitialSection = $state<string | null>(null);
  aboutOpen = $state(false);
  playbookOpen = $state(false);
  drawerOpen = $state(false);
  drawerMinimized = $state(false);

  navStack = $state.raw<NavSnapshot[]>([]);
  navIndex = $state(-1);
  canBack = $derived(this.navIndex > 0);
  canForward = $derived(this.navIndex < this.navStack.length - 1);
  applyingNav = false;

  theme = $state<Theme>('system');
  defaultSection = $state<SectionId>('personas');
  vibrancyMaterial = $state<VibrancyMaterial>('HudWindow');
  activityMaxJobs = $state<number>(LIMITS.maxJobs.fallback);
  activityMaxLines = $state<number>(LIMITS.maxLines.fallback);
  sidebarCollapsed = $state(false);
  sidebarWidth = $state<number>(LIMITS.sidebar.fallback);
  detailPaneWidth = $state<number>(LIMITS.detailPane.fallback);

  // Navigation ------------------------------------------------------------------

  setSection(id: SectionId): void {
    this.section = id;
    this.projectsSelected = null;
    this.teamsSelected = null;
    this.commitNav();
  }

  selectProject(path: string | null): void {
    this.section = 'projects';
    this.projectsSelected = path;
    this.commitNav();
  }

  selectTeam(id: string | null): void {
    this.teamsSelected = id;
    this.commitNav();
  }

  openTools(toolId: string | null = null): void {
    this.toolsSelected = toolId;
    this.setSection('tools');
  }

  openAgents(category: string | null = null, lens = 'all'): void {
    this.#showAgents({ agentsCategory: category, agentsLens: lens, agentsSelected: null });
  }

  openDivision(category: string | null): void {
    this.#showAgents({ agentsCategory: category });
  }

  /** Shows the Agents section with `change` made to its state, as one step of the history. */
  #showAgents(change: Partial<NavSnapshot>): void {
    this.#applyNav({
      ...this.snapshotNav(),
      ...change,
      section: 'personas',
      projectsSelected: null,
      teamsSelected: null
    });
    this.commitNav();
  }

  setAgentsCategory(category: string | null): void {
    this.agentsCategory = category;
    this.commitNav();
  }

  setAgentsLens(lens: string): void {
    this.agentsLens = lens;
    this.commitNav();
  }

  selectAgent(slug: string | null): void {
    this.agentsSelected = slug;
    this.commitNav();
  }

  /**
   * Forgets a division and a shown agent that the catalog in use lacks, in the view
   * and in every step of the history, so that back does not bring them again after
   * a change of catalog. Steps that become alike are one; no step is added.
   */
  followCatalog(hasDivision: (slug: string) => boolean, hasAgent: (slug: string) => boolean): void {
    const mend = (step: NavSnapshot): NavSnapshot => ({
      ...step,
      agentsCategory: step.agentsCategory !== null && !hasDivision(step.agentsCategory) ? null : step.agentsCategory,
      agentsSelected: step.agentsSelected !== null && !hasAgent(step.agentsSelected) ? null : step.agentsSelected
    });
    const history: NavSnapshot[] = [];
    let index = -1;
    this.navStack.forEach((step, at) => {
      const mended = mend(step);
      const previous = history.at(-1);
      if (!previous || !sameStep(previous, mended)) history.push(mended);
      if (at === this.navIndex) index = history.length - 1;
    });
    this.navStack = history;
    this.navIndex = index;
    this.#applyNav(mend(this.snapshotNav()));
  }

  initNav(): void {
    this.commitNav();
  }

  back(): void {
    if (this.navIndex <= 0) return;
    this.navIndex -= 1;
    this.#applyNav(this.navStack[this.navIndex]);
  }

  forward(): void {
    if (this.navIndex >= this.navStack.length - 1) return;
    this.navIndex += 1;
    this.#applyNav(this.navStack[this.navIndex]);
  }

  openViews(): OpenViews {
    const { section, agentsSelected, toolsSelected, projectsSelected, teamsSelected } = this;
    return { section, agentsSelected, toolsSelected, projectsSelected, teamsSelected };
  }

  snapshotNav(): NavSnapshot {
    return {
      section: this.section,
      agentsCategory: this.agentsCategory,
      agentsLens: this.agentsLens,
      agentsSelected: this.agentsSelected,
      projectsSelected: this.projectsSelected,
      teamsSelected: this.teamsSelected
    };
  }

  commitNav(): void {
    if (this.applyingNav) return;
    const snapshot = this.snapshotNav();
    const current = this.navStack[this.navIndex];
    if (current && sameStep(current, snapshot)) return;
    let history = [...this.navStack.slice(0, this.navIndex + 1), snapshot];
    if (history.length > NAV_LIMIT) history = history.slice(history.length - NAV_LIMIT);
    this.navStack = history;
    this.navIndex = history.length - 1;
  }

  #applyNav(step: NavSnapshot): void {
    this.applyingNav = true;
    this.section = step.section;
    this.agentsCategory = step.agentsCategory;
    this.agentsLens = step.agentsLens;
    this.agentsSelected = step.agentsSelected;
    this.projectsSelected = step.projectsSelected;
    this.teamsSelected = step.teamsSelected;
    this.applyingNav = false;
  }

  // Overlays and drawer ---------------------------------------------------------

  openPalette() {
    this.paletteOpen = true;
  }
  closePalette() {
    this.paletteOpen = false;
  }
  openSettings(initialSection: string | null = null) {
    this.settingsInitialSection = initialSection;
    this.settingsOpen = true;
  }
  closeSettings() {
    this.settingsOpen = false;
    this.settingsInitialSection = null;
  }
  openAbout() {
    this.aboutOpen = true;
  }
  closeAbout() {
    this.aboutOpen = false;
  }
  openPlaybook() {
    this.playbookOpen = true;
  }
  closePlaybook() {
    this.playbookOpen = false;
  }
  openDrawer() {
    this.drawerOpen = true;
    this.drawerMinimized = false;
  }
  closeDrawer() {
    this.drawerOpen = false;
    this.drawerMinimized = false;
  }
  /** Opens a closed drawer; an open one is minimised or brought back. */
  toggleDrawer() {
    if (!this.drawerOpen) this.openDrawer();
    else this.drawerMinimized = !this.drawerMinimized;
  }

  // Preferences -----------------------------------------------------------------
  // A setter takes its value (a number brought into its range first) and keeps it in
  // local storage; a loader takes the stored value where it is a usable one, so
  // reading never writes back.

  setTheme(theme: Theme): void {
    this.#keep('theme', theme);
    applyTheme(theme);
  }

  setDefaultSection(id: SectionId): void {
    this.#keep('defaultSection', id);
  }

  setVibrancyMaterial(value: VibrancyMaterial): void {
    this.#keep('vibrancyMaterial', value);
  }

  setActivityMaxJobs(n: number): void {
    this.#keep('activityMaxJobs', limitOrFallback(n, JOBS_RANGE));
  }

  setActivityMaxLines(n: number): void {
    this.#keep('activityMaxLines', limitOrFallback(n, LINES_RANGE));
  }

  toggleSidebarCollapsed(): void {
    this.#keep('sidebarCollapsed', !this.sidebarCollapsed);
  }

  setSidebarWidth(w: number): void {
    this.#keep('sidebarWidth', widthOrFallback(w, SIDEBAR_RANGE));
  }

  setDetailPaneWidth(w: number): void {
    this.#keep('detailPaneWidth', widthOrFallback(w, DETAIL_PANE_RANGE));
  }

  resetSidebarWidth(): void {
    this.setSidebarWidth(LIMITS.sidebar.fallback);
  }

  resetDetailPaneWidth(): void {
    this.setDetailPaneWidth(LIMITS.detailPane.fallback);
  }

  loadThemeFromStorage(): void {
    this.#restore('theme');
    applyTheme(this.theme);
  }

  loadDefaultSectionFromStorage(): void {
    const stored = prefs.defaultSection.load();
    if (stored === undefined) return;
    this.defaultSection = stored;
    if (this.section === 'personas') this.section = stored;
  }

  loadVibrancyMaterialFromStorage(): void {
    this.#restore('vibrancyMaterial');
  }

  loadActivitySettingsFromStorage(): void {
    this.#restore('activityMaxJobs', 'activityMaxLines');
  }

  loadSidebarCollapsedFromStorage(): void {
    this.#restore('sidebarCollapsed');
  }

  loadSidebarWidthFromStorage(): void {
    this.#restore('sidebarWidth');
  }

  loadDetailPaneWidthFromStorage(): void {
    this.#restore('detailPaneWidth');
  }

  #keep<K extends PrefKey>(key: K, value: UiState[K]): void {
    (this as UiState)[key] = value;
    (prefs[key] as Preference<UiState[K]>).save(value);
  }

  #restore(...keys: PrefKey[]): void {
    for (const key of keys) {
      const stored = prefs[key].load();
      if (stored !== undefined) (this as Record<PrefKey, unknown>)[key] = stored;
    }
  }
}

export const uiState = new UiState();
