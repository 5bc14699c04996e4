// The colour code of install states, shared by every view that draws one: charts
// (dashboard donut, tools bars and legend) take the chart colour, lists and pills a
// dot tone. An untracked install is drawn in the brand colour, never in the info
// colour; a state the interface does not know is drawn as missing.
import type { InstallState } from '$lib/bridge';
import type { TextKey } from '$lib/i18n/en';

export type Tone = 'ok' | 'warn' | 'info' | 'danger';

/** The five states in the order the views list them. */
export const INSTALL_STATES: readonly InstallState[] = ['current', 'outdated', 'modified', 'foreign', 'removed'];

const CHART_COLORS: Record<InstallState, string> = {
  current: 'var(--color-success)',
  outdated: 'var(--color-warning)',
  modified: 'color-mix(in srgb, var(--color-warning) 55%, var(--color-danger))',
  foreign: 'var(--color-brand)',
  removed: 'var(--color-danger)',
  notInCatalog: 'var(--color-text-muted)'
};

const TONES: Record<InstallState, Tone> = {
  current: 'ok',
  outdated: 'warn',
  modified: 'warn',
  foreign: 'info',
  removed: 'danger',
  // Nothing to be in sync with, like a file the catalog did not write.
  notInCatalog: 'info'
};

const TONE_COLORS: Record<Tone, string> = {
  ok: 'var(--color-success)',
  warn: 'var(--color-warning)',
  info: 'var(--color-brand)',
  danger: 'var(--color-danger)'
};

const known = (state: string): state is InstallState => Object.hasOwn(TONES, state);

/** The CSS colour of a state in charts. */
export function stateChartColor(state: string): string {
  return CHART_COLORS[known(state) ? state : 'removed'];
}

/** The dot tone of a state in lists, lens segments and pills. */
export function stateTone(state: string): Tone {
  return known(state) ? TONES[state] : 'danger';
}

/** The CSS colour of a dot tone; no tone (or the lens tone "none") is muted. */
export function toneColor(tone: Tone | 'none' | null | undefined): string {
  return tone && tone !== 'none' ? TONE_COLORS[tone] : 'var(--color-text-muted)';
}

/** The translation key of a state's label ("state.current" is "In sync"). */
export function stateLabelKey(state: string): TextKey {
  return `state.${known(state) ? state : 'removed'}`;
}

/** A file on disk that differs from the catalog's render, so that a diff shows something. */
export function diffable(state: string): boolean {
  return state === 'foreign' || state === 'modified' || state === 'outdated';
}

/** A file that holds the user's own work: untracked, or edited since it was installed. */
export function holdsUserWork(state: string | undefined): boolean {
  return state === 'foreign' || state === 'modified';
}
