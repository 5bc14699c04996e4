import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startHarness, type Harness } from './harness';
import { openSection, replies } from './workspace-fixture';

let harness: Harness;
beforeAll(async () => {
  harness = await startHarness();
});
afterAll(async () => {
  await harness?.close();
});

const now = new Date().toISOString();
const entries = [
  {
    id: '1',
    ts: now,
    action: 'uninstall',
    agentSlug: 'engineering-sre',
    agentName: 'SRE',
    tool: 'claudeCode',
    scope: 'project',
    projectPath: '/home/u/code/site',
    outcome: 'ok'
  },
  { id: '2', ts: now, action: 'bulk', outcome: 'error', detail: 'Installed 3 agents, 2 failed' }
];

describe('activity section', () => {
  it('shows the journal under Today and empties it at once with Clear', async () => {
    const { page } = await openSection(harness, 'activity', replies([]), {
      storage: { 'duzoza-agents:activity:v2': JSON.stringify({ v: 2, entries }) }
    });
    await page.getByRole('heading', { name: 'Today' }).waitFor();
    expect(await page.locator('.entry .text').allTextContents()).toEqual([
      'Removed SRE → Claude Code · site',
      'Installed 3 agents, 2 failed'
    ]);
    const failed = page.getByRole('img', { name: 'Failed' });
    expect(await failed.getAttribute('title')).toBe('Installed 3 agents, 2 failed');
    await page.getByRole('button', { name: 'Clear' }).click();
    await page.getByText('No activity yet').waitFor();
    expect(await page.getByRole('button', { name: 'Clear' }).count()).toBe(0);
    expect(JSON.parse((await page.evaluate(() => localStorage.getItem('duzoza-agents:activity:v2')))!)).toEqual({
      v: 2,
      entries: []
    });
  });
});
