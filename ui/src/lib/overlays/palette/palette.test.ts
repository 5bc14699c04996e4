import { describe, expect, it } from 'vitest';
import { UiState } from '$lib/stores/ui.svelte';
import { clampSelection, matchCommands, paletteCommands } from './palette';
import { shortcutLabel } from '$lib/frame/shortcuts';

describe('command palette', () => {
  const commands = () => paletteCommands(new UiState());

  it('matches the trimmed, lower-cased text against the labels, in list order', () => {
    expect(matchCommands(commands(), ' OPEN ').map((c) => c.id)).toEqual([
      'dashboard',
      'personas',
      'tools',
      'teams',
      'projects',
      'runbooks',
      'activity',
      'playbook'
    ]);
    expect(matchCommands(commands(), '   ')).toHaveLength(9);
    expect(matchCommands(commands(), 'drawer').map((c) => c.id)).toEqual(['drawer']);
    expect(matchCommands(commands(), 'zzz')).toEqual([]);
  });

  it('writes the shortcuts of the section commands and keeps the selection inside the results', () => {
    expect(commands().map((c) => c.shortcut)).toEqual([
      shortcutLabel('0'),
      shortcutLabel('1'),
      shortcutLabel('2'),
      shortcutLabel('3'),
      shortcutLabel('4'),
      shortcutLabel('5'),
      shortcutLabel('6'),
      shortcutLabel('L'),
      null
    ]);
    expect(shortcutLabel('[')).toBe('Ctrl+[');
    expect(clampSelection(3, 2)).toBe(1);
    expect(clampSelection(0, 0)).toBe(0);
    expect(clampSelection(1, 5)).toBe(1);
  });

  it('opens the Agents section afresh, clearing its division and lens', () => {
    const ui = new UiState();
    ui.openDivision('design');
    ui.setAgentsLens('attention');
    ui.setSection('tools');
    paletteCommands(ui)
      .find((c) => c.id === 'personas')!
      .run();
    expect(ui.snapshotNav()).toMatchObject({ section: 'personas', agentsCategory: null, agentsLens: 'all' });
  });
});
