import { describe, expect, it } from 'vitest';
import { BUILD_DIR, commandNames, fileHarness } from './harness';
import { servePage } from './server';

const harness = fileHarness();

describe('boot document', () => {
  it('starts under the served policy and draws the frame', async () => {
    const { page, errors } = await harness.open({ replies: { catalog_configured: { value: true } } });
    await expect.poll(() => page.locator('.titlebar .title').textContent()).toBe('Agents');
    expect(errors.filter((e) => /Content Security Policy/i.test(e))).toEqual([]);
  });

  it.each([
    ['an empty catalog', { value: [] }],
    ['a failing catalog', { error: { code: 'internal', message: 'resolve app_data_dir: x' } }]
  ])('asks once for %s, not again after each answer', async (_label, reply) => {
    const { page } = await harness.open({ replies: { corpus_list: reply, corpus_categories: { value: [] } } });
    await expect.poll(() => commandNames(page)).toContain('catalog_configured');
    // Give a loop of loads time to show itself.
    await page.waitForTimeout(300);
    expect((await commandNames(page)).filter((name) => name === 'corpus_list')).toHaveLength(1);
  });

  it('draws the error view with 404 for any other path', async () => {
    const { page } = await harness.open({}, { path: '/no/such/page' });
    await expect.poll(() => page.locator('h1').first().textContent()).toBe('404');
    expect(await page.getByText('Not Found').count()).toBe(1);
  });
});

describe('content security policy', () => {
  it('refuses the boot script when its digest is not the served one', async () => {
    const server = await servePage(BUILD_DIR, { digests: ["'sha256-AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA='"] });
    const context = await harness.browser.newContext();
    try {
      const page = await context.newPage();
      const refusals: string[] = [];
      page.on('console', (message) => {
        if (/Content Security Policy/i.test(message.text())) refusals.push(message.text());
      });
      await page.goto(server.origin + '/');
      await expect.poll(() => refusals.length).toBeGreaterThan(0);
      expect(await page.locator('.titlebar').count()).toBe(0);
    } finally {
      await context.close();
      await server.close();
    }
  });
});
