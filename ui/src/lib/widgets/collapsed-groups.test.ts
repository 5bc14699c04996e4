import { describe, expect, it } from 'vitest';
import { CollapsedGroups } from './collapsed-groups.svelte';

const openOf = (groups: CollapsedGroups, slugs: readonly string[]) => slugs.filter((slug) => groups.isOpen(slug));

describe('collapsed groups', () => {
  it('collapse every group for a new subject and keep the user’s choice while it stays', () => {
    const groups = new CollapsedGroups();
    groups.startWith('claude', ['design', 'testing']);
    expect(openOf(groups, ['design', 'testing'])).toEqual([]);

    groups.toggle('design');
    groups.startWith('claude', ['design', 'testing', 'marketing']);
    expect(openOf(groups, ['design', 'testing', 'marketing'])).toEqual(['design', 'marketing']);

    groups.startWith('codex', ['testing']);
    expect(openOf(groups, ['design', 'testing'])).toEqual(['design']);
    groups.startWith('claude', ['design', 'testing']);
    expect(openOf(groups, ['design', 'testing'])).toEqual([]);
  });

  it('wait for a subject’s first groups, also for a subject that is null', () => {
    const groups = new CollapsedGroups();
    groups.startWith(null, []);
    groups.startWith(null, ['design']);
    expect(groups.isOpen('design')).toBe(false);
    groups.toggle('design');
    expect(groups.isOpen('design')).toBe(true);
  });

  it('toggle all: collapse while any is open, open when all are collapsed', () => {
    const groups = new CollapsedGroups();
    const slugs = ['design', 'testing'];
    expect(groups.allCollapsed(slugs)).toBe(false);
    groups.toggleAll(slugs);
    expect(groups.allCollapsed(slugs)).toBe(true);
    groups.toggle('design');
    expect(groups.allCollapsed(slugs)).toBe(false);
    groups.toggleAll(slugs);
    expect(openOf(groups, slugs)).toEqual([]);
    groups.toggleAll(slugs);
    expect(openOf(groups, slugs)).toEqual(slugs);
    expect(groups.allCollapsed([])).toBe(true);
  });
});
