// Saved teams (named sets of catalog agents, kept in local storage) and the five
// built-in presets. The Teams section and the deploy dialog read both.
import Code from '@lucide/svelte/icons/code';
import Compass from '@lucide/svelte/icons/compass';
import Rocket from '@lucide/svelte/icons/rocket';
import Sparkles from '@lucide/svelte/icons/sparkles';
import TrendingUp from '@lucide/svelte/icons/trending-up';
import { i18n } from '$lib/i18n/i18n.svelte';
import { uuid } from './activity.svelte';
import { readKey } from '$lib/base/storage';
import { STORAGE_KEYS } from '$lib/base/storage-keys';

export type TeamIcon = typeof Rocket;

export interface TeamPreset {
  slug: string;
  icon: TeamIcon;
  color: string;
  agents: readonly string[];
}

export const teamPresets: readonly TeamPreset[] = [
  {
    slug: 'mobile-launch',
    icon: Rocket,
    color: '#6366f1',
    agents: [
      'engineering-mobile-app-builder',
      'engineering-rapid-prototyper',
      'design-ui-designer',
      'design-ux-researcher',
      'marketing-app-store-optimizer'
    ]
  },
  {
    slug: 'ship-web-app',
    icon: Code,
    color: '#0ea5e9',
    agents: [
      'engineering-frontend-developer',
      'engineering-backend-architect',
      'engineering-devops-automator',
      'engineering-sre',
      'testing-api-tester'
    ]
  },
  {
    slug: 'growth-squad',
    icon: TrendingUp,
    color: '#ec4899',
    agents: [
      'marketing-growth-hacker',
      'marketing-content-creator',
      'marketing-seo-specialist',
      'marketing-tiktok-strategist',
      'marketing-instagram-curator'
    ]
  },
  {
    slug: 'product-discovery',
    icon: Compass,
    color: '#f59e0b',
    agents: [
      'product-sprint-prioritizer',
      'product-trend-researcher',
      'product-feedback-synthesizer',
      'design-ux-researcher'
    ]
  },
  {
    slug: 'ai-builders',
    icon: Sparkles,
    color: '#8b5cf6',
    agents: [
      'engineering-ai-engineer',
      'engineering-prompt-engineer',
      'engineering-data-engineer',
      'engineering-backend-architect'
    ]
  }
];

export const presetLabel = (preset: TeamPreset) => i18n.t(`preset.${preset.slug}.label`);
export const presetDescription = (preset: TeamPreset) => i18n.t(`preset.${preset.slug}.description`);

export interface SavedTeam {
  id: string;
  name: string;
  agents: string[];
  createdAt: string;
}

const STORED_VERSION = 1;

const isText = (value: unknown): value is string => typeof value === 'string';

/**
 * Only entries the views can draw are kept: a stored team without a text id, a text
 * name or a list of agent slugs would break every card and the deploy dialog.
 */
function isSavedTeam(value: unknown): value is SavedTeam {
  if (typeof value !== 'object' || value === null) return false;
  const team = value as Record<string, unknown>;
  return isText(team.id) && isText(team.name) && Array.isArray(team.agents) && team.agents.every(isText);
}

const message = (failure: unknown) => (failure instanceof Error ? failure.message : String(failure));

export class TeamsStore {
  /** Newest first. */
  saved = $state.raw<SavedTeam[]>([]);
  hydrated = false;

  /** Reads the stored teams once per page; nothing is written back while reading. */
  hydrate(): void {
    if (this.hydrated) return;
    this.hydrated = true;
    const text = readKey(STORAGE_KEYS.teams);
    if (text === null) return;
    let value: unknown;
    try {
      value = JSON.parse(text);
    } catch (failure) {
      console.warn(`[teams] hydrate failed: ${message(failure)}`);
      return;
    }
    const stored = value as { v?: unknown; teams?: unknown } | null;
    if (!stored || typeof stored !== 'object' || stored.v !== STORED_VERSION || !Array.isArray(stored.teams)) return;
    this.saved = stored.teams.filter(isSavedTeam);
  }

  /** Saves a new team first in the list; a blank name becomes "Untitled team" in the language of now. */
  save(name: string, agents: readonly string[]): SavedTeam {
    const team: SavedTeam = {
      id: uuid(),
      name: name.trim() || i18n.t('teams.untitled'),
      agents: [...new Set(agents)],
      createdAt: new Date().toISOString()
    };
    this.saved = [team, ...this.saved];
    this.#persist();
    return team;
  }

  remove(id: string): void {
    this.saved = this.saved.filter((team) => team.id !== id);
    this.#persist();
  }

  byId(id: string): SavedTeam | undefined {
    return this.saved.find((team) => team.id === id);
  }

  #persist(): void {
    try {
      globalThis.localStorage.setItem(STORAGE_KEYS.teams, JSON.stringify({ v: STORED_VERSION, teams: this.saved }));
    } catch (failure) {
      // The change stands in memory until the page is loaded again.
      console.warn(`[teams] persist failed: ${message(failure)}`);
    }
  }
}

export const teamsStore = new TeamsStore();
