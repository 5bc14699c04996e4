import { describe, expect, it } from 'vitest';
import { catalogAgent, installedRow } from '../../../tests/fixtures/records';
import { catalogAgentsOf, deployGroups, filterGroups, pickOf, projectRoster, type DeploySources } from './deploy-items';

const corpus = { labelOf: (slug: string) => slug.toUpperCase(), colorOf: () => '#000000' };
const sources = (fields: Partial<DeploySources>): DeploySources => ({
  roster: [],
  saved: [],
  tiles: [{ slug: 'eng', label: 'Engineering', icon: 'Code', color: '#111111', count: 2 }],
  agents: [
    catalogAgent({ slug: 'fe', category: 'eng', name: 'Frontend' }),
    catalogAgent({ slug: 'sre', category: 'eng', name: 'SRE' })
  ],
  corpus,
  ...fields
});
const team = { id: 't1', name: 'Crew', agents: ['sre', 'gone'], createdAt: '' };

describe('deploy dialog items', () => {
  it('takes the roster from rows of this project that are not missing, each agent once', () => {
    expect(
      projectRoster(
        [
          installedRow({ slug: 'a', projectPath: '/p' }),
          installedRow({ slug: 'b', projectPath: '/p', state: 'removed' }),
          installedRow({ slug: 'a', projectPath: '/p' }),
          installedRow({ slug: 'c', projectPath: '/q' }),
          installedRow({ slug: 'd', projectPath: '/p', state: 'foreign' })
        ],
        '/p'
      )
    ).toEqual(['a', 'd']);
  });

  it.each([
    ['the roster when the project has agents', { roster: ['fe'], saved: [team] }, 'roster'],
    ['else the first saved team', { saved: [team] }, 'team:t1'],
    ['else the first preset', {}, 'preset:mobile-launch']
  ])('picks %s', (_label, fields, key) => {
    expect(pickOf(filterGroups(deployGroups(sources(fields)), ''), null)?.key).toBe(key);
  });

  it('keeps a pick the search still shows and moves to the first shown item when it hides it', () => {
    const groups = deployGroups(sources({ roster: ['fe'], saved: [team] }));
    expect(pickOf(filterGroups(groups, 'SRE'), 'agent:sre')?.key).toBe('agent:sre');
    const searched = filterGroups(groups, ' crew ');
    expect(searched.map((g) => g.id)).toEqual(['teams']);
    expect(pickOf(searched, 'roster')?.key).toBe('team:t1');
    expect(pickOf(filterGroups(groups, 'nothing'), 'roster')).toBeNull();
  });

  it('hides "This project" while a query is typed, even when the roster matches it', () => {
    const groups = deployGroups(sources({ roster: ['fe'] }));
    expect(filterGroups(groups, 'roster').map((g) => g.id)).not.toContain('project');
  });

  it('gives a division the catalog agents of that division and a saved team all of its slugs', () => {
    const groups = deployGroups(sources({ saved: [team] }));
    const items = Object.fromEntries(groups.flatMap((g) => g.items).map((i) => [i.key, i]));
    expect(items['div:eng'].slugs).toEqual(['fe', 'sre']);
    expect(items['div:eng'].description).toBe('2 agents');
    // The dialog counts only the slugs the catalog knows (M); the item keeps them all.
    expect(items['team:t1'].slugs).toEqual(['sre', 'gone']);
    expect(items['team:t1'].description).toBe('2 agents · saved');
    expect(catalogAgentsOf(items['team:t1'].slugs, sources({}).agents).map((a) => a.slug)).toEqual(['sre']);
    expect(items['agent:fe']).toMatchObject({ label: 'Frontend', description: 'ENG', emoji: '🧩' });
  });
});
