// How a journal entry reads in the Activity section: its one-line text, the day it
// is filed under and its age. Clock and time zone can be given, so the rules can
// be checked on any day of the year; the views use the web view's own.
import { installCount } from '$lib/i18n/counts';
import { i18n } from '$lib/i18n/i18n.svelte';
import {
  entryTargets,
  failedInstallLine,
  type ActivityEntry,
  type ActivityEvent,
  type ActivityTarget
} from '$lib/stores/activity.svelte';
import { folderLabel } from '$lib/stores/projects.svelte';

export const DAY_MS = 86_400_000;

/** The actions on one install, each with a line of its own. */
const SINGLE_ACTIONS = ['install', 'uninstall', 'update', 'track', 'restore'] as const;
type SingleAction = (typeof SINGLE_ACTIONS)[number];
const isSingle = (action: string): action is SingleAction => (SINGLE_ACTIONS as readonly string[]).includes(action);

/**
 * The line of a journal entry. An entry that records what happened is written in
 * the language of the moment; one of an earlier version shows the text it stored.
 */
export function activityText(entry: ActivityEntry, toolLabel: (tool: string) => string): string {
  const tool = entry.tool ? toolLabel(entry.tool) : '';
  const label = i18n.t(`activity.action.${entry.action}`);
  if (entry.event) return eventText(entry, entry.event, tool) ?? label;
  switch (entry.action) {
    case 'switch': {
      const detail = entry.detail ?? i18n.t('common.defaultTargetChanged');
      return tool ? `${tool} · ${detail}` : detail;
    }
    case 'sync':
    case 'bulk':
      // The first line is the summary; the lines after it name each failure, which the
      // entry shows beside the install that failed.
      return entry.detail?.split('\n')[0] || label;
    default: {
      const name = entry.agentName ?? entry.agentSlug;
      // One whole text per action, agent, tool and place, so that each language orders them.
      if (!isSingle(entry.action) || !name || !tool) return label;
      const project = entry.scope === 'project' && entry.projectPath ? folderLabel(entry.projectPath) : null;
      return project === null
        ? i18n.t(`activity.line.${entry.action}.user`, { name, tool })
        : i18n.t(`activity.line.${entry.action}.project`, { name, tool, project });
    }
  }
}

/**
 * An entry in one line, as the minimised drawer shows it: a run over a single
 * agent names it ("Removed 1 agent · Frontend Developer"), since no list of its
 * installs stands under the line there.
 */
export function oneLine(entry: ActivityEntry, toolLabel: (tool: string) => string): string {
  const text = activityText(entry, toolLabel);
  if (entry.action !== 'bulk' && entry.action !== 'sync') return text;
  const targets = entryTargets(entry);
  const slugs = new Set(targets.map((target) => target.slug));
  if (slugs.size !== 1 || (entry.targetCount ?? 0) > targets.length) return text;
  return `${text} · ${targets[0].name ?? targets[0].slug}`;
}

function eventText(entry: ActivityEntry, event: ActivityEvent, tool: string): string | undefined {
  const failed = entry.outcome === 'error';
  switch (event.kind) {
    case 'run': {
      // It counts agents, then their installs where some agent had more than one.
      const agents = i18n.count(event.agents, `activity.summary.${event.run}`);
      const summary = event.installs === event.agents ? agents : `${agents} · ${installCount(event.installs)}`;
      return event.failed > 0 ? i18n.t('activity.bulkFailed', { summary, fail: event.failed }) : summary;
    }
    case 'defaultTarget':
      if (!tool) return i18n.t('common.defaultTargetChanged');
      return i18n.t(event.added ? 'activity.defaultTargetAdded' : 'activity.defaultTargetRemoved', { tool });
    case 'projectForgotten':
      return failed ? i18n.t('common.actionFailed') : i18n.t('projects.journalForgotten', { project: event.project });
    case 'exported':
      return failed || event.count === undefined
        ? i18n.t('teams.journalExportFailed', { error: entry.detail ?? '' })
        : i18n.count(event.count, 'teams.journalExported', { path: event.path });
    default:
      return undefined;
  }
}

/** Why an install of a run failed, in the reader's language where it is the app's own word. */
export function targetReason(target: ActivityTarget): string | undefined {
  return target.notInCatalog ? i18n.t('state.notInCatalog') : target.reason;
}

/**
 * What a failed entry says beyond its line, for its tooltip: a run's line and each
 * failed install it kept with why; another entry's reason. Nothing for a success.
 */
export function activityDetail(entry: ActivityEntry, toolLabel: (tool: string) => string): string | undefined {
  if (entry.outcome !== 'error') return undefined;
  if (entry.event?.kind !== 'run') return entry.detail;
  const failures = (entry.targets ?? [])
    .filter((target) => target.outcome === 'error')
    .map((target) =>
      failedInstallLine(
        target.name ?? target.slug,
        toolLabel(target.tool),
        target.projectPath,
        targetReason(target) ?? ''
      )
    );
  return [activityText(entry, toolLabel), ...failures].join('\n');
}

/** The installs of a run, one group per tool and place, in the order the run met them. */
export interface TargetGroup {
  key: string;
  /** The tool and the place: "Claude Code · Global", "Codex · site". */
  label: string;
  targets: ActivityTarget[];
}

export function targetGroups(targets: readonly ActivityTarget[], toolLabel: (tool: string) => string): TargetGroup[] {
  const groups = new Map<string, TargetGroup>();
  for (const target of targets) {
    const key = `${target.tool}\u0000${target.projectPath ?? ''}`;
    let group = groups.get(key);
    if (!group) {
      const place = target.projectPath ? folderLabel(target.projectPath) : i18n.t('common.global');
      group = { key, label: `${toolLabel(target.tool)} · ${place}`, targets: [] };
      groups.set(key, group);
    }
    group.targets.push(target);
  }
  return [...groups.values()];
}

/**
 * The names of a group as the language lists them: each name, and the separator
 * that goes before each but the first.
 */
export function listParts(names: readonly string[], locale: string): { name: string; before: string }[] {
  const parts = new Intl.ListFormat(locale, { style: 'narrow', type: 'conjunction' }).formatToParts(names);
  const out: { name: string; before: string }[] = [];
  let pending = '';
  for (const part of parts) {
    if (part.type === 'literal') pending += part.value;
    else {
      out.push({ name: part.value, before: pending });
      pending = '';
    }
  }
  return out;
}

/** The file name of a path, for a backup listed by name. */
export const fileName = (path: string) => path.split('/').pop() || path;

/** The name of the file a backup copy was made of: its own name without the time stamp and ".bak". */
export const backupOf = (name: string) => name.replace(/\.\d{4}-\d\d-\d\dT.*\.bak$/, '').replace(/\.bak$/, '') || name;

export interface Clock {
  /** Milliseconds since 1970, as Date.now. */
  now: number;
  /** An IANA zone; the web view's own when left out. */
  timeZone?: string;
}

const wallClockFormats = new Map<string, Intl.DateTimeFormat>();

function wallClock(timeZone: string | undefined): Intl.DateTimeFormat {
  const key = timeZone ?? '';
  let format = wallClockFormats.get(key);
  if (!format) {
    format = new Intl.DateTimeFormat('en-US', {
      timeZone,
      hourCycle: 'h23',
      year: 'numeric',
      month: 'numeric',
      day: 'numeric',
      hour: 'numeric',
      minute: 'numeric',
      second: 'numeric'
    });
    wallClockFormats.set(key, format);
  }
  return format;
}

/** The zone's wall-clock reading of a moment, taken as if it were UTC. */
function wallTime(ms: number, timeZone: string | undefined): { day: number; time: number } {
  const parts: Record<string, number> = {};
  for (const part of wallClock(timeZone).formatToParts(ms)) {
    if (part.type !== 'literal') parts[part.type] = Number(part.value);
  }
  const day = Date.UTC(parts.year, parts.month - 1, parts.day);
  return { day, time: day + ((parts.hour * 60 + parts.minute) * 60 + parts.second) * 1000 };
}

const offsetAt = (ms: number, timeZone: string | undefined) => wallTime(ms, timeZone).time - ms;

/** The moment the local calendar day of `ms` began, in milliseconds. */
export function startOfDay(ms: number, timeZone?: string): number {
  const whole = Math.floor(ms / 1000) * 1000;
  const { day } = wallTime(whole, timeZone);
  // The zone's offset at the moment itself, then at the candidate midnight: a
  // change of daylight-saving time between the two moves midnight with it.
  const guess = day - offsetAt(whole, timeZone);
  return day - offsetAt(guess, timeZone);
}

export function dayLabel(dayStart: number, clock: Clock): string {
  const today = startOfDay(clock.now, clock.timeZone);
  if (dayStart === today) return i18n.t('common.today');
  if (dayStart === today - DAY_MS) return i18n.t('common.yesterday');
  return new Date(dayStart).toLocaleDateString(undefined, {
    weekday: 'short',
    month: 'short',
    day: 'numeric',
    timeZone: clock.timeZone
  });
}

export interface DayGroup {
  key: number;
  label: string;
  entries: ActivityEntry[];
}

/** Consecutive entries of one local day share a group; entries out of time order can split a day. */
export function dayGroups(entries: readonly ActivityEntry[], clock: Clock): DayGroup[] {
  const groups: DayGroup[] = [];
  for (const entry of entries) {
    const key = startOfDay(Date.parse(entry.ts), clock.timeZone);
    const last = groups.at(-1);
    if (last && last.key === key) last.entries.push(entry);
    else groups.push({ key, label: dayLabel(key, clock), entries: [entry] });
  }
  return groups;
}

export function relativeTime(ts: string, clock: Clock): string {
  const moment = Date.parse(ts);
  const seconds = Math.floor((clock.now - moment) / 1000);
  if (seconds < 45) return i18n.t('common.justNow');
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return i18n.t('activity.minutesAgo', { count: minutes });
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return i18n.t('activity.hoursAgo', { count: hours });
  return new Date(moment).toLocaleTimeString(undefined, {
    hour: 'numeric',
    minute: '2-digit',
    timeZone: clock.timeZone
  });
}

/** The full local date and time of an entry, for its tooltip. */
export function fullTime(ts: string, clock: Clock): string {
  return new Date(Date.parse(ts)).toLocaleString(undefined, { timeZone: clock.timeZone });
}
