// Division (category) presentation shared by the sections: the line icon for a
// division's icon name, and grouping of rows by division.
import {
  Box,
  Boxes,
  Brain,
  Briefcase,
  CircleQuestionMark,
  ClipboardList,
  Cloud,
  Code,
  Database,
  DollarSign,
  FileCode,
  FileText,
  FlaskConical,
  FolderOpen,
  Gamepad2,
  Globe,
  GraduationCap,
  LifeBuoy,
  Lock,
  Map,
  Megaphone,
  MessageSquare,
  Music,
  Network,
  Palette,
  PenTool,
  Settings,
  ShieldCheck,
  Sparkles,
  Stethoscope,
  Target,
  Terminal,
  TrendingUp,
  Video,
  Workflow
} from '@lucide/svelte';
import { i18n } from '$lib/i18n/i18n.svelte';
import { divisionOrder, OTHER_COLOR, type CorpusStore } from '$lib/stores/corpus.svelte';

const DIVISION_ICONS = {
  Brain,
  Briefcase,
  Cloud,
  Code,
  Database,
  FileCode,
  FileText,
  Gamepad2,
  Globe,
  GraduationCap,
  Lock,
  MessageSquare,
  Music,
  Palette,
  PenTool,
  Settings,
  Terminal,
  Video,
  Box,
  Boxes,
  ClipboardList,
  DollarSign,
  FlaskConical,
  FolderOpen,
  LifeBuoy,
  Map,
  Megaphone,
  Network,
  ShieldCheck,
  Workflow,
  Sparkles,
  Stethoscope,
  Target,
  TrendingUp
} as const;

export type DivisionIcon = typeof CircleQuestionMark;

/**
 * The icon for a division's icon name; every unknown name (the back end's "Folder" for a
 * category without a row too) is the question mark. A division the back end made from a
 * folder of the user's gets one of these (FolderOpen when its name calls for none).
 */
export function divisionIcon(name: string | null | undefined): DivisionIcon {
  return (
    name && Object.hasOwn(DIVISION_ICONS, name)
      ? DIVISION_ICONS[name as keyof typeof DIVISION_ICONS]
      : CircleQuestionMark
  ) as DivisionIcon;
}

export const OTHER_GROUP = '__other';

export interface DivisionGroup<Row> {
  slug: string;
  label: string;
  color: string;
  icon: string;
  rows: Row[];
}

/**
 * Groups rows by the division of their catalog agent, in the order divisions are shown
 * in. Rows whose agent the catalog does not know, or whose category is empty, go to
 * "Other", which sorts last.
 */
export function groupByDivision<Row extends { slug: string }>(rows: Row[], corpus: CorpusStore): DivisionGroup<Row>[] {
  const categoryOf = new globalThis.Map(corpus.agents.map((agent) => [agent.slug, agent.category]));
  const groups = new globalThis.Map<string, DivisionGroup<Row>>();
  for (const row of rows) {
    const category = categoryOf.get(row.slug) || OTHER_GROUP;
    let group = groups.get(category);
    if (!group) {
      group =
        category === OTHER_GROUP
          ? { slug: OTHER_GROUP, label: i18n.t('common.other'), color: OTHER_COLOR, icon: 'HelpCircle', rows: [] }
          : {
              slug: category,
              label: corpus.labelOf(category),
              color: corpus.colorOf(category),
              icon: corpus.iconOf(category),
              rows: []
            };
      groups.set(category, group);
    }
    group.rows.push(row);
  }
  const order = divisionOrder(new Intl.Collator(i18n.locale));
  return [...groups.values()].sort((a, b) => {
    if (a.slug === OTHER_GROUP) return 1;
    if (b.slug === OTHER_GROUP) return -1;
    return order(a, b);
  });
}
