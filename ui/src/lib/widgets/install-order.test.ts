import { describe, expect, it } from 'vitest';
import { installOrder } from './install-order';

const LABELS: Record<string, string> = { claudeCode: 'Claude Code', codex: 'Codex', cursor: 'Cursor' };
const order = installOrder((tool) => LABELS[tool] ?? tool, 'en');
const place = (tool: string, projectPath: string | null = null) => ({ tool, projectPath });
const names = (rows: ReturnType<typeof place>[]) =>
  rows.map((row) => `${LABELS[row.tool]}${row.projectPath ? ` ${row.projectPath}` : ''}`);

describe('installOrder', () => {
  const sorted = [
    place('claudeCode'),
    place('claudeCode', '/home/u/work/api'),
    place('claudeCode', '/home/u/webshop/'),
    place('claudeCode', '/srv/webshop'),
    place('codex'),
    place('cursor', '/home/u/app')
  ];

  it.each([
    ['as they came', sorted],
    ['reversed', [...sorted].reverse()],
    // An update hands the user's own install back last.
    ['with the updated row last', [...sorted.slice(1), sorted[0]]]
  ])('lists the same places in one order, whatever order they come in: %s', (_name, rows) => {
    expect(names([...rows].sort(order))).toEqual(names(sorted));
  });
});
