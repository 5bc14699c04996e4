import { describe, expect, it } from 'vitest';
import type { FakeReply } from '../../src/lib/bridge/fake';
import { commandNames, fileHarness } from './harness';

const harness = fileHarness();

const STARTUP = ['installs_reconcile', 'tools_list', 'settings_get', 'catalog_source_get', 'catalog_configured'];
// Asked for by the parts of the frame that load data as they are drawn, before start-up runs.
const DRAWN_FIRST = ['corpus_list', 'corpus_categories', 'github_status'];
const hold = { hold: true } as const;

describe('start-up', () => {
  it('sends its five commands in order, together, before any answer', async () => {
    // Everything is held, so no answer can arrive while start-up runs.
    const held = Object.fromEntries([...STARTUP, ...DRAWN_FIRST].map((name) => [name, hold]));
    const { page } = await harness.open({ replies: held });
    await expect
      .poll(async () => (await commandNames(page)).filter((n) => STARTUP.includes(n)).length)
      .toBe(STARTUP.length);
    const sent = await commandNames(page);
    // What the first view asks for as it is drawn comes first; then start-up's five, and nothing else.
    const firstOfStartup = sent.indexOf(STARTUP[0]);
    expect(sent.slice(0, firstOfStartup).every((name) => DRAWN_FIRST.includes(name))).toBe(true);
    // The title bar asks for the sign-in status as it is drawn, with the others in flight.
    expect(sent.slice(0, firstOfStartup)).toContain('github_status');
    expect(sent.slice(firstOfStartup)).toEqual(STARTUP);
    expect((await page.evaluate(() => (window as any).__duzozaFake.held())).sort()).toEqual([...sent].sort());
    // The page is usable while nothing has answered.
    await page.getByRole('button', { name: 'Dashboard' }).click();
    await expect.poll(() => page.locator('.titlebar .title').textContent()).toBe('Dashboard');
  });

  it('opens the About box on the menu event', async () => {
    const { page } = await harness.open({
      replies: { app_version: { value: '0.3.0' }, catalog_configured: { value: true } }
    });
    await expect.poll(() => commandNames(page)).toContain('catalog_configured');
    await expect
      .poll(() =>
        page.evaluate(() => (window as any).__duzozaFake.calls.filter((c: any) => c.name === 'event.listen').length)
      )
      .toBe(2);
    await page.evaluate(() => (window as any).__duzozaFake.emit('menu:about'));
    await expect.poll(() => page.getByTestId('version').textContent()).toContain('0.3.0');
  });

  it('follows a dark desktop while the theme is "system", and not when it is "light"', async () => {
    const { page } = await harness.open({});
    const theme = () => page.evaluate(() => document.documentElement.getAttribute('data-theme'));
    await expect.poll(() => commandNames(page)).toContain('catalog_configured');
    expect(await theme()).toBe('light');
    await page.emulateMedia({ colorScheme: 'dark' });
    await expect.poll(theme).toBe('dark');
    // Every token takes its dark value from the mark alone.
    const token = (name: string) =>
      page.evaluate((n) => getComputedStyle(document.documentElement).getPropertyValue(n).trim(), name);
    expect(await token('--color-surface')).toMatch(/^oklch\(20% (0)?\.003 270\)$/);
    await page.evaluate(() => document.documentElement.setAttribute('data-theme', 'light'));
    expect(await token('--color-surface')).toMatch(/^oklch\(99% (0)?\.003 95\)$/);

    const light = await harness.open({}, { storage: { 'duzoza-agents.theme': 'light' } });
    const lightTheme = () => light.page.evaluate(() => document.documentElement.getAttribute('data-theme'));
    // Wait for start-up to subscribe before the desktop switches.
    await expect.poll(() => commandNames(light.page)).toContain('catalog_configured');
    expect(await lightTheme()).toBe('light');
    await light.page.emulateMedia({ colorScheme: 'dark' });
    await expect.poll(() => light.page.evaluate(() => matchMedia('(prefers-color-scheme: dark)').matches)).toBe(true);
    expect(await lightTheme()).toBe('light');
  });
});

describe('language', () => {
  it('takes a stored choice over the desktop languages and marks the document', async () => {
    const { page } = await harness.open({}, { storage: { 'duzoza-agents:locale': 'de' } });
    await expect.poll(() => page.evaluate(() => document.documentElement.lang)).toBe('de');
    const fallback = await harness.open({}, { storage: { 'duzoza-agents:locale': 'DE' } });
    await expect.poll(() => commandNames(fallback.page)).toContain('catalog_configured');
    expect(await fallback.page.evaluate(() => document.documentElement.lang)).toBe('en');
  });
});

describe('first-run catalog dialog', () => {
  const unconfigured = {
    catalog_source_get: { value: { kind: 'bundled' } },
    catalog_configured: { value: false },
    catalog_detect: {
      value: {
        gitAvailable: true,
        scanned: false,
        candidates: [{ path: '/home/u/.duzoza-agents', kind: 'managed', hasGit: true, agentCount: 1 }]
      }
    },
    catalog_source_set: { value: {} },
    catalog_status: { value: { isGit: false } },
    corpus_list: { value: [] },
    corpus_categories: { value: [] }
  };

  it('stays away when the back end says a catalog is configured, or cannot say', async () => {
    const { page } = await harness.open({ replies: { catalog_configured: { error: { code: 'io', message: 'x' } } } });
    await expect.poll(() => commandNames(page)).toContain('catalog_configured');
    await page.waitForTimeout(50);
    expect(await page.getByRole('dialog', { name: 'Choose your agent catalog' }).count()).toBe(0);
  });

  it('offers a found clone with its facts and saves it read-only unless keeping it updated is ticked', async () => {
    const { page } = await harness.open({ replies: unconfigured });
    const dialog = page.getByRole('dialog', { name: 'Choose your agent catalog' });
    await dialog.waitFor();
    // No way out but a choice: no close control, Escape and a click beside the box do nothing.
    expect(await dialog.getByRole('button', { name: /close|dismiss/i }).count()).toBe(0);
    await page.keyboard.press('Escape');
    await page.mouse.click(5, 200);
    await page.waitForTimeout(50);
    expect(await dialog.count()).toBe(1);
    await dialog.getByRole('button', { name: /Use my own clone/ }).click();
    await expect.poll(() => dialog.getByText('1 agent · git · ~/.duzoza-agents').count()).toBe(1);
    // Keeping a git checkout updated is offered, unticked.
    expect(await dialog.getByRole('checkbox').isChecked()).toBe(false);
    await dialog.getByRole('button', { name: /\/home\/u\/\.duzoza-agents/ }).click();
    await expect.poll(() => dialog.count()).toBe(0);
    const sent = await page.evaluate(
      () => (window as any).__duzozaFake.calls.find((c: any) => c.name === 'catalog_source_set').args
    );
    expect(sent).toEqual({ source: { kind: 'userClone', path: '/home/u/.duzoza-agents', manage: false } });
    await expect.poll(() => page.getByText('Using /home/u/.duzoza-agents').count()).toBe(1);
  });

  it('takes the focus when it opens', async () => {
    const { page } = await harness.open({ replies: unconfigured });
    const dialog = page.getByRole('dialog', { name: 'Choose your agent catalog' });
    await dialog.waitFor();
    await expect.poll(() => dialog.evaluate((element) => element.contains(document.activeElement))).toBe(true);
  });

  it('shows a refused choice once, in the dialog, in plain words with the detail folded below', async () => {
    const cases: {
      card: RegExp;
      reply: Record<string, FakeReply>;
      /** A folder the picker answers: the card opens and "Choose folder…" is pressed. */
      folder?: string;
      plain: string;
      detail: string;
      bundledHint: boolean;
      advice?: string;
    }[] = [
      {
        card: /Set one up for me/,
        reply: {
          catalog_provision_managed: { error: { code: 'network', url: 'git clone', message: 'Could not resolve host' } }
        },
        plain: 'Could not clone the catalog: no network',
        detail: 'Network error: Could not resolve host',
        bundledHint: true
      },
      {
        card: /Set one up for me/,
        reply: {
          catalog_provision_managed: { error: { code: 'paranoid_mode_blocked', feature: 'catalog_provision_managed' } }
        },
        plain: 'Could not clone the catalog: Offline Mode is on',
        detail: 'Offline Mode is on — Downloading the catalog is blocked. Disable it in Settings → Network.',
        bundledHint: true
      },
      {
        card: /Just use the bundled snapshot/,
        reply: { catalog_source_set: { error: { code: 'io', message: 'read-only file system' } } },
        plain: 'Could not switch to the bundled snapshot: something went wrong (see the details)',
        detail: 'I/O error: read-only file system',
        bundledHint: false
      },
      {
        // A folder without agents: said in words, with advice about folders, not the network.
        card: /Use my own clone/,
        folder: '/home/u/notes',
        reply: {
          catalog_source_set: {
            error: {
              code: 'invalid_argument',
              message:
                '/home/u/notes holds no agent files: Markdown files with a name and a description in their frontmatter'
            }
          }
        },
        plain: 'Could not use that folder: it holds no agent files',
        detail: '/home/u/notes holds no agent files: Markdown files with a name and a description in their frontmatter',
        bundledHint: false,
        advice: 'Choose a folder that holds agent files'
      }
    ];
    for (const { card, reply, folder, plain, detail, bundledHint, advice } of cases) {
      const { page } = await harness.open({
        replies: { ...unconfigured, ...reply },
        ...(folder ? { shell: { 'dialog.open': { value: folder } } } : {})
      });
      const dialog = page.getByRole('dialog', { name: 'Choose your agent catalog' });
      await dialog.getByRole('button', { name: card }).click();
      if (folder) await dialog.getByRole('button', { name: 'Choose folder…' }).click();
      const failure = dialog.getByRole('alert');
      await expect.poll(() => failure.textContent(), { message: String(card) }).toContain(plain);
      // The raw text is folded away until asked for.
      const details = failure.locator('details');
      expect(await details.evaluate((element) => (element as HTMLDetailsElement).open)).toBe(false);
      await details.locator('summary', { hasText: 'Details' }).click();
      await expect.poll(() => details.textContent()).toContain(detail);
      expect((await failure.textContent())!.includes('The bundled snapshot works without network')).toBe(bundledHint);
      if (advice) expect(await failure.textContent()).toContain(advice);
      expect(await failure.textContent()).not.toContain('Invalid argument');
      // Shown once: no notice over the dialog, no second line under the cards.
      expect(await page.locator('.toast-stack').getByText("Couldn't set catalog source").count()).toBe(0);
      expect(await dialog.getByText(detail).count()).toBe(1);
      expect(await dialog.count()).toBe(1);
    }
  });

  it('sits at its stacking level, below the notices', async () => {
    const { page } = await harness.open({ replies: unconfigured });
    const dialog = page.getByRole('dialog', { name: 'Choose your agent catalog' });
    await dialog.waitFor();
    // A notice while the dialog is up: the theme shortcut works over every layer.
    await page.keyboard.press('Control+Shift+L');
    const notice = page.locator('.toast-stack').getByRole('status').filter({ hasText: 'Theme:' });
    await notice.waitFor();
    const level = (selector: string) =>
      page.evaluate((s) => getComputedStyle(document.querySelector(s)!).zIndex, selector);
    // The levels of the overlay table: first-run dialog 90, notices 100.
    expect(await level('.first-run-layer')).toBe('90');
    expect(await level('.toast-stack')).toBe('100');
    // The notice is what a click on it reaches, not the dialog's layer beneath.
    const box = (await notice.boundingBox())!;
    const hit = await page.evaluate(
      ([x, y]) => !!document.elementFromPoint(x, y)?.closest('.toast-stack'),
      [box.x + box.width / 2, box.y + box.height / 2]
    );
    expect(hit).toBe(true);
  });

  it('goes away as soon as the bundled snapshot is accepted, and shows its notice once the catalog is loaded', async () => {
    // The catalog loaded again after the choice is held, to tell the two moments apart.
    const { page } = await harness.open({ replies: { ...unconfigured, corpus_list: [{ value: [] }, hold] } });
    const dialog = page.getByRole('dialog', { name: 'Choose your agent catalog' });
    await dialog.getByRole('button', { name: /Just use the bundled snapshot/ }).click();
    await expect.poll(() => dialog.count()).toBe(0);
    await expect.poll(() => page.evaluate(() => (window as any).__duzozaFake.held())).toEqual(['corpus_list']);
    expect(await page.getByText('Using the bundled snapshot').count()).toBe(0);
    await page.evaluate(() => (window as any).__duzozaFake.release('corpus_list', { value: [] }));
    await expect.poll(() => page.getByText('Using the bundled snapshot').count()).toBe(1);
    const sent = await page.evaluate(
      () => (window as any).__duzozaFake.calls.find((c: any) => c.name === 'catalog_source_set').args
    );
    expect(sent).toEqual({ source: { kind: 'bundled' } });
  });

  it('saves a chosen folder read-only: the app updates only a git checkout it was asked to', async () => {
    const { page } = await harness.open({
      replies: unconfigured,
      shell: { 'dialog.open': { value: '/home/u/src/agents' } }
    });
    const dialog = page.getByRole('dialog', { name: 'Choose your agent catalog' });
    await dialog.getByRole('button', { name: /Use my own clone/ }).click();
    await dialog.getByRole('button', { name: 'Choose folder…' }).click();
    await expect.poll(() => page.getByText('Using your clone').count()).toBe(1);
    const calls = await page.evaluate(() => (window as any).__duzozaFake.calls);
    expect(calls.find((c: any) => c.name === 'dialog.open').args).toEqual({
      directory: true,
      multiple: false,
      title: 'Choose a clone of an agent collection'
    });
    expect(calls.find((c: any) => c.name === 'catalog_source_set').args).toEqual({
      source: { kind: 'userClone', path: '/home/u/src/agents', manage: false }
    });
  });
});
