import { readFileSync, readdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { en, translations } from '$lib/i18n/catalogs';
import { i18n } from '$lib/i18n/i18n.svelte';
import {
  divisionPrompt,
  divisionPrompts,
  localPractice,
  localStarter,
  playbookPractices,
  starterPrompts,
  teamExamplePrompts,
  teamExamples
} from './starters';

afterEach(() => i18n.setLocale('en'));

describe('starter data', () => {
  it('holds built-in texts identical to their English entries', () => {
    for (const prompt of starterPrompts) {
      expect(localStarter(prompt)).toEqual(prompt);
      expect(prompt.template).toBe(en[`starter.${prompt.id}.template`]);
    }
    for (const practice of playbookPractices) expect(localPractice(practice)).toEqual(practice);
    for (const [slug, texts] of Object.entries(teamExamples)) {
      expect(texts.map((_, i) => en[`teamExample.${slug}.${i + 1}`])).toEqual([...texts]);
    }
    for (const [slug, text] of Object.entries(divisionPrompts)) expect(en[`divisionPrompt.${slug}`]).toBe(text);
    expect(Object.keys(divisionPrompts)).toHaveLength(18);
  });

  it('has a label and a prompt, in every language, for each division of the bundled catalog', () => {
    const bundled = JSON.parse(readFileSync(resolve(__dirname, '../../../../resources/categories.json'), 'utf8'));
    const slugs = Object.keys(bundled.categories);
    expect(slugs).toContain('healthcare');
    for (const slug of slugs) {
      expect(divisionPrompts, slug).toHaveProperty([slug]);
      for (const key of [`category.${slug}`, `divisionPrompt.${slug}`]) {
        expect(en, key).toHaveProperty([key]);
        for (const [code, { catalog }] of Object.entries(translations))
          expect(catalog, `${code} ${key}`).toHaveProperty([key]);
      }
    }
  });

  it('gives a division without a text the generic sentence with its label, in every language', async () => {
    const generic =
      'Use the Robotics Lab division as a team and work in a loop until [the work product] is done and reviewed against the goal.';
    expect(divisionPrompt('robotics', 'Robotics Lab')).toBe(generic);
    await i18n.setLocale('ja');
    expect(divisionPrompt('robotics', 'Robotics Lab')).toBe(generic);
  });

  it('falls back to the built-in text where no catalog holds the key', async () => {
    await i18n.setLocale('fr');
    const custom = { id: 'custom-loop', label: 'Custom', description: 'Mine.', template: 'Do [x].' };
    expect(localStarter(custom)).toEqual(custom);
    expect(localPractice({ id: 'custom', title: 'T', body: 'B' })).toEqual({ id: 'custom', title: 'T', body: 'B' });
    expect(teamExamplePrompts('saved-team')).toEqual([]);
  });
});

describe('agents named in the Playbook and About', () => {
  // The bundled catalog: its agents' names and its divisions' labels.
  const resources = join(__dirname, '../../../../resources');
  const names = new Set<string>();
  const baseline = join(resources, 'corpus-baseline');
  for (const file of readdirSync(baseline, { recursive: true, encoding: 'utf8' })) {
    if (!file.endsWith('.md')) continue;
    const name = /^name:\s*(.+)$/m.exec(readFileSync(join(baseline, file), 'utf8'))?.[1];
    if (name) names.add(name.trim());
  }
  const divisions = JSON.parse(readFileSync(join(resources, 'categories.json'), 'utf8')).categories as Record<
    string,
    { label: string }
  >;
  for (const division of Object.values(divisions)) names.add(division.label);
  // Capitalised phrases in these texts that name no agent.
  const notAgents = new Set(['Claude Code', 'App Store', 'The Playbook', 'Close About', 'Open GitHub Sponsors']);

  it('names only agents the bundled catalog holds', () => {
    expect(names.size).toBeGreaterThan(50);
    const texts = Object.entries(en).filter(([key]) =>
      /^(starter|playbook|teamExample|divisionPrompt|about)\./.test(key)
    );
    const named = texts.flatMap(([key, text]) =>
      [...text.matchAll(/\b[A-Z][A-Za-z]+(?: [A-Z][A-Za-z]+)+\b/g)].map((match) => `${key}: ${match[0]}`)
    );
    expect(named.length).toBeGreaterThan(5);
    const unknown = named.filter((entry) => {
      const phrase = entry.slice(entry.indexOf(': ') + 2);
      return !names.has(phrase) && !notAgents.has(phrase);
    });
    expect(unknown).toEqual([]);
  });
});
