import { describe, expect, it } from 'vitest';
import { fileHarness } from './harness';
import { expectMatrixOpens, openSection, replies } from './workspace-fixture';

const harness = fileHarness();

const runbook = (slug: string, title: string, agents: string[]) => ({
  slug,
  title,
  mode: 'sprint',
  duration: '2 days',
  summary: `${title} summary`,
  doc: '',
  roster: [{ group: 'Core', activation: 'from the start', agents }]
});

describe('runbooks section', () => {
  it('expands one card at a time and marks agents the catalog lacks', async () => {
    const { page } = await openSection(
      harness,
      'runbooks',
      replies([], {
        runbooks_list: {
          value: [
            runbook('launch', 'Launch', ['engineering-sre', 'ghost-agent']),
            // The same slug twice is legal in the file.
            runbook('launch', '<b>Audit</b>', ['ghost-agent'])
          ]
        }
      })
    );
    const first = page.getByRole('button', { name: /^Launch/ });
    const second = page.getByRole('button', { name: /Audit/ });
    await first.click();
    expect(await first.getAttribute('aria-expanded')).toBe('true');
    await page.getByText('not in catalog').waitFor();
    expect(await page.locator('.agent.missing .name').allTextContents()).toEqual(['ghost-agent']);
    await second.click();
    expect(await second.getAttribute('aria-expanded')).toBe('true');
    expect(await first.getAttribute('aria-expanded')).toBe('false');
    // Catalog text is text, never markup.
    expect(await page.locator('.runbook .title').allTextContents()).toEqual(['Launch', '<b>Audit</b>']);
    expect(await page.locator('.resolved').allTextContents()).toEqual(['1/2', '0/1']);
    const deploys = page.getByRole('button', { name: 'Deploy team…' });
    expect(await deploys.nth(1).isDisabled()).toBe(true);
    await expectMatrixOpens(page, deploys.first(), 'Deploy Launch');
  });

  it('invites a catalog sync when there are no runbooks', async () => {
    const { page } = await openSection(harness, 'runbooks', replies([], { runbooks_list: { value: [] } }));
    await page.getByText('Sync your catalog to unlock Runbooks').waitFor();
    await page.getByRole('button', { name: 'Set up your catalog →' }).click();
    await page.getByRole('dialog', { name: 'Settings' }).waitFor();
  });
});
