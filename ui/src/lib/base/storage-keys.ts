// Every key the page keeps in the web view's local storage, in one place, so that
// no two modules spell one differently. Stored records carry a version suffix.
export const STORAGE_KEYS = {
  theme: 'duzoza-agents.theme',
  defaultSection: 'duzoza-agents:default-section',
  vibrancyMaterial: 'duzoza-agents:vibrancy-material',
  activityMaxJobs: 'duzoza-agents:activity:max-jobs',
  activityMaxLines: 'duzoza-agents:activity:max-lines',
  sidebarCollapsed: 'duzoza-agents:sidebar-collapsed',
  sidebarWidth: 'duzoza-agents:sidebar-width',
  detailPaneWidth: 'duzoza-agents:detail-pane-width',
  activity: 'duzoza-agents:activity:v2',
  locale: 'duzoza-agents:locale',
  installSelection: 'duzoza-agents:install-selection',
  projects: 'duzoza-agents:projects:v1',
  toolsLens: 'duzoza-agents:tools-lens',
  toolsListWidth: 'duzoza-agents:tools-list-width',
  teams: 'duzoza-agents:teams:v1'
} as const;

export type StorageKey = (typeof STORAGE_KEYS)[keyof typeof STORAGE_KEYS];
