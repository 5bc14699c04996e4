import { beforeEach, describe, expect, it } from 'vitest';
import { settle, useFakeShell } from '$lib/bridge/testing';
import type { Runbook } from '$lib/bridge';
import { RunbooksStore, rosterSlugs, runbookPrompt } from './runbooks.svelte';

const runbook = (roster: Runbook['roster']): Runbook => ({
  slug: 'launch',
  title: 'Launch Day',
  mode: 'sprint',
  duration: '1 day',
  summary: 'Ship it and watch it.',
  doc: 'docs/launch.md',
  roster
});

const names: Record<string, string> = { fe: 'Frontend Developer', qa: 'API Tester' };
const nameOf = (slug: string) => names[slug];
const CLOSING =
  "Coordinate this team through the runbook's phases. At each phase, verify the work with evidence before advancing to the next.";

describe('runbookPrompt', () => {
  it('names an agent of two groups in both lines and a missing agent by its slug', () => {
    const book = runbook([
      { group: 'Build', activation: 'day 1', agents: ['fe', 'ghost-agent'] },
      { group: 'Verify', activation: 'after build', agents: ['qa', 'fe'] }
    ]);
    expect(runbookPrompt(book, nameOf)).toBe(
      [
        'Activate the "Launch Day" runbook in sprint mode.',
        'Ship it and watch it.',
        '',
        'Roster:',
        '- Build (day 1): Frontend Developer, ghost-agent',
        '- Verify (after build): API Tester, Frontend Developer',
        '',
        CLOSING
      ].join('\n')
    );
    expect(rosterSlugs(book)).toEqual(['fe', 'ghost-agent', 'qa', 'fe']);
  });

  it('gives an empty roster one empty line after "Roster:" and no line feed at the end', () => {
    const text = runbookPrompt(runbook([]), nameOf);
    expect(text).toBe(
      [
        'Activate the "Launch Day" runbook in sprint mode.',
        'Ship it and watch it.',
        '',
        'Roster:',
        '',
        '',
        CLOSING
      ].join('\n')
    );
    expect(text.endsWith('\n')).toBe(false);
  });

  it('uses slugs throughout while the catalog is not loaded', () => {
    const text = runbookPrompt(runbook([{ group: 'G', activation: 'a', agents: ['fe', 'qa'] }]), () => undefined);
    expect(text).toContain('- G (a): fe, qa');
  });
});

describe('runbooks store', () => {
  let store: RunbooksStore;
  beforeEach(() => {
    store = new RunbooksStore();
  });

  it('answers a failure with an empty list and marks the store loaded', async () => {
    useFakeShell({ replies: { runbooks_list: [{ value: [runbook([])] }, { error: { code: 'io', message: 'x' } }] } });
    await store.load();
    expect(store.list).toHaveLength(1);
    await store.load();
    expect(store.list).toEqual([]);
    expect(store.loaded).toBe(true);
    expect(store.loading).toBe(false);
  });

  it('does not start a second load while one runs', async () => {
    const fake = useFakeShell({ replies: { runbooks_list: { hold: true } } });
    const first = store.load();
    void store.load();
    await settle();
    expect(fake.commandNames()).toEqual(['runbooks_list']);
    expect(store.loading).toBe(true);
    expect(store.loaded).toBe(false);
    fake.release('runbooks_list', { value: [] });
    await first;
    expect(store.loaded).toBe(true);
  });
});
