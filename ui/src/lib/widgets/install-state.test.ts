import { describe, expect, it } from 'vitest';
import { stateChartColor, stateLabelKey, stateTone, toneColor } from './install-state';

describe('install-state colour code', () => {
  it.each([
    ['current', 'var(--color-success)', 'ok', 'var(--color-success)'],
    ['outdated', 'var(--color-warning)', 'warn', 'var(--color-warning)'],
    // Mixed in charts, a plain warning dot in lists.
    ['modified', 'color-mix(in srgb, var(--color-warning) 55%, var(--color-danger))', 'warn', 'var(--color-warning)'],
    // Brand, not info, everywhere.
    ['foreign', 'var(--color-brand)', 'info', 'var(--color-brand)'],
    ['removed', 'var(--color-danger)', 'danger', 'var(--color-danger)'],
    // Muted in charts, as the window draws installs the catalog lacks.
    ['notInCatalog', 'var(--color-text-muted)', 'info', 'var(--color-brand)'],
    ['exploded', 'var(--color-danger)', 'danger', 'var(--color-danger)']
  ])('%s', (state, chart, tone, dot) => {
    expect(stateChartColor(state)).toBe(chart);
    expect(stateTone(state)).toBe(tone);
    expect(toneColor(stateTone(state))).toBe(dot);
  });

  it('draws a dot without a tone muted and labels an unknown state as missing', () => {
    expect(toneColor('none')).toBe('var(--color-text-muted)');
    expect(toneColor(null)).toBe('var(--color-text-muted)');
    expect(stateLabelKey('foreign')).toBe('state.foreign');
    expect(stateLabelKey('notInCatalog')).toBe('state.notInCatalog');
    expect(stateLabelKey('__proto__')).toBe('state.removed');
  });
});
