import type { Page, Route } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { agent, noticeTitles } from './fixtures';
import { commandNames, fileHarness, type Harness } from './harness';

const harness = fileHarness();

const CATALOG = {
  catalog_configured: { value: true },
  corpus_list: { value: [agent('a', 'Alpha', 'design'), agent('b', 'Beta', 'design')] },
  corpus_categories: { value: [] },
  app_version: { value: '0.3.0' }
};

async function openFrame(options: Parameters<Harness['open']>[1] = {}) {
  const opened = await harness.open({ replies: CATALOG }, options);
  // Start-up is done once its last command went out; the first view has its field.
  await expect.poll(() => commandNames(opened.page)).toContain('catalog_configured');
  return opened;
}

const title = (page: Page) => page.locator('.titlebar .title').textContent();
const palette = (page: Page) => page.getByRole('dialog', { name: 'Command palette' });
const search = (page: Page) => page.getByLabel('Search agents');

describe('keyboard shortcuts', () => {
  it('opens the palette with Mod+K from inside a search field, where "/" is typed', async () => {
    const { page } = await openFrame();
    const field = search(page);
    await field.click();
    await page.keyboard.type('a/b');
    expect(await field.inputValue()).toBe('a/b');
    await page.keyboard.press('Control+k');
    await palette(page).waitFor();
    // "/" does not pull the focus out of the open palette.
    await page.keyboard.press('/');
    expect(await page.getByRole('combobox', { name: 'Command palette search' }).inputValue()).toBe('/');
    await page.keyboard.press('Escape');
    await expect.poll(() => palette(page).count()).toBe(0);
    // With the focus nowhere in particular, "/" goes to the page's first text field.
    await field.fill('');
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    await page.keyboard.press('/');
    await expect.poll(() => field.evaluate((el) => el === document.activeElement)).toBe(true);
    expect(await field.inputValue()).toBe('');
  });

  it('switches the section beneath an open settings pane with Mod+2', async () => {
    const { page } = await openFrame();
    await page.keyboard.press('Control+Comma');
    const settings = page.getByRole('dialog', { name: 'Settings' });
    await settings.waitFor();
    await page.keyboard.press('Control+2');
    await expect.poll(() => title(page)).toBe('Tools');
    expect(await settings.count()).toBe(1);
    // The pane answers Escape itself.
    await page.keyboard.press('Escape');
    await expect.poll(() => settings.count()).toBe(0);
  });

  it('cycles the theme with Mod+Shift+L, one notice each, and the menu shows none', async () => {
    const { page } = await openFrame();
    const theme = () => page.evaluate(() => localStorage.getItem('duzoza-agents.theme'));
    for (let i = 0; i < 3; i++) await page.keyboard.press('Control+Shift+L');
    await expect.poll(() => noticeTitles(page)).toEqual(['Theme: Light', 'Theme: Dark', 'Theme: System']);
    expect(await theme()).toBe('system');
    await page.getByRole('button', { name: 'Change theme' }).click();
    await page.getByRole('menuitemradio', { name: 'Dark' }).click();
    expect(await theme()).toBe('dark');
    expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe('dark');
    expect(await page.getByRole('menu', { name: 'Theme' }).count()).toBe(0);
    expect(await noticeTitles(page)).toHaveLength(3);
  });

  it('steps back with mouse button 3, and does nothing on the first step', async () => {
    const { page } = await openFrame();
    const release = (button: number) =>
      page.evaluate((b) => window.dispatchEvent(new MouseEvent('mouseup', { button: b, cancelable: true })), button);
    const back = page.getByRole('button', { name: 'Back', exact: true });
    expect(await back.isDisabled()).toBe(true);
    await release(3);
    expect(await title(page)).toBe('Agents');
    await page.getByRole('button', { name: /^Dashboard/ }).click();
    await expect.poll(() => title(page)).toBe('Dashboard');
    await release(3);
    await expect.poll(() => title(page)).toBe('Agents');
    await release(4);
    await expect.poll(() => title(page)).toBe('Dashboard');
  });
});

describe('sections', () => {
  it('shows the opening section at once and fades in each one shown later', async () => {
    const { page } = await openFrame();
    // The section drawn, once it is the one named: the last one stays drawn while the next loads.
    const animation = async (section: string) => {
      await page.locator(`.section[data-section="${section}"]`).waitFor();
      return page.evaluate(() => getComputedStyle(document.querySelector('.section')!).animationName);
    };
    await expect.poll(() => page.locator('.section').getAttribute('data-section')).toBe('personas');
    expect(await animation('personas')).toBe('none');
    await page.getByRole('button', { name: 'Dashboard' }).click();
    await expect.poll(() => title(page)).toBe('Dashboard');
    expect(await animation('dashboard')).toBe('duzoza-fade-in');
    await page
      .getByRole('button', { name: /^Agents/ })
      .first()
      .click();
    await expect.poll(() => page.locator('.section').getAttribute('data-section')).toBe('personas');
    expect(await animation('personas')).toBe('duzoza-fade-in');
  });

  it('keeps the last section drawn while the next one is still loading, and never draws an empty one', async () => {
    const { page, context } = await openFrame();
    await expect.poll(() => page.locator('.section .agents').count()).toBe(1);
    // From here on every script the page asks for waits until it is let through.
    let holding = true;
    const held: Route[] = [];
    await context.route('**/_app/immutable/**/*.js', (route) => (holding ? held.push(route) : route.continue()));
    await page.evaluate(() => {
      const w = window as unknown as { emptySections: number };
      w.emptySections = 0;
      new MutationObserver(() => {
        for (const section of document.querySelectorAll('main .section'))
          if (section.childElementCount === 0) w.emptySections += 1;
      }).observe(document.querySelector('main')!, { childList: true, subtree: true });
    });
    await page.getByRole('button', { name: 'Dashboard' }).click();
    await expect.poll(() => held.length).toBeGreaterThan(0);
    expect(await page.locator('.section').getAttribute('data-section')).toBe('personas');
    expect(await page.locator('.section .agents').count()).toBe(1);
    holding = false;
    for (const route of held.splice(0)) await route.continue();
    await expect.poll(() => title(page)).toBe('Dashboard');
    await expect.poll(() => page.locator('.section').getAttribute('data-section')).toBe('dashboard');
    expect(await page.evaluate(() => (window as unknown as { emptySections: number }).emptySections)).toBe(0);
  });
});

describe('command palette', () => {
  it('stays open on Enter without a result, clamps the selection and runs the row under the pointer', async () => {
    const { page } = await openFrame();
    await page.keyboard.press('Control+k');
    const field = page.getByRole('combobox', { name: 'Command palette search' });
    await expect.poll(() => field.evaluate((el) => el === document.activeElement)).toBe(true);
    const active = () => page.locator('[role=option][aria-selected=true]').textContent();

    await field.fill('nothing like it');
    expect(await page.getByText('No results.').count()).toBe(1);
    await page.keyboard.press('Enter');
    expect(await palette(page).count()).toBe(1);

    await field.fill('');
    for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowDown');
    expect(await active()).toContain('Open Teams');
    // Narrowed to two results, the fourth highlight becomes the second.
    await field.fill('open a');
    expect(await page.locator('[role=option]').allTextContents()).toEqual([
      expect.stringContaining('Open Agents'),
      expect.stringContaining('Open Activity')
    ]);
    expect(await active()).toContain('Open Activity');

    await field.fill('');
    await page.getByRole('option', { name: /Open Projects/ }).hover();
    expect(await active()).toContain('Open Projects');
    await page.keyboard.press('Enter');
    await expect.poll(() => title(page)).toBe('Projects');
    expect(await palette(page).count()).toBe(0);
    // The next opening starts afresh.
    await page.keyboard.press('Control+K');
    await expect.poll(() => field.evaluate((el) => el === document.activeElement)).toBe(true);
    expect(await field.inputValue()).toBe('');
    expect(await active()).toContain('Open Dashboard');
  });
});

describe('the focus after the palette', () => {
  const focusedLabel = (page: Page) =>
    page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.tagName);

  it.each([
    ['Escape', (page: Page) => page.keyboard.press('Escape')],
    ['a click beside it', (page: Page) => page.mouse.click(20, 560)]
  ])('goes back to the field it was opened from after %s', async (_how, close) => {
    const { page } = await openFrame();
    await page.getByLabel('Search agents').click();
    await page.keyboard.press('Control+k');
    await expect
      .poll(() =>
        page.getByRole('combobox', { name: 'Command palette search' }).evaluate((el) => el === document.activeElement)
      )
      .toBe(true);
    await close(page);
    await expect.poll(() => palette(page).count()).toBe(0);
    await expect.poll(() => focusedLabel(page)).toBe('Search agents');
  });
});

describe('dialogs and resizing', () => {
  it('keeps Tab inside a dialog and closes the Playbook by Escape or its button', async () => {
    const { page } = await openFrame();
    await page.getByRole('button', { name: 'Open the Playbook' }).click();
    const dialog = page.getByRole('dialog', { name: 'The Playbook' });
    await dialog.waitFor();
    const focused = () => page.evaluate(() => document.activeElement?.textContent?.trim() ?? '');
    // The Modal opens on its footer: the one action.
    expect(await focused()).toBe('Got it');
    await page.keyboard.press('Tab');
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Close');
    await page.keyboard.press('Shift+Tab');
    expect(await focused()).toBe('Got it');
    await page.keyboard.press('Escape');
    await expect.poll(() => dialog.count()).toBe(0);
    await page.keyboard.press('Control+k');
    await page.getByRole('combobox', { name: 'Command palette search' }).fill('playbook');
    await page.keyboard.press('Enter');
    await page.getByRole('button', { name: 'Got it' }).click();
    await expect.poll(() => dialog.count()).toBe(0);
  });

  it('resizes the sidebar by keys, by dragging to the maximum, and resets it by a double click', async () => {
    const { page } = await openFrame();
    const handle = page.getByRole('separator', { name: 'Resize sidebar' });
    const stored = () => page.evaluate(() => localStorage.getItem('duzoza-agents:sidebar-width'));
    const width = () => page.locator('nav.sidebar').evaluate((el) => el.getBoundingClientRect().width);
    await handle.focus();
    await page.keyboard.press('ArrowRight');
    expect(await stored()).toBe('208');
    await page.keyboard.press('Shift+ArrowLeft');
    expect(await stored()).toBe('176');
    await page.keyboard.press('End');
    expect(await stored()).toBe('360');
    await page.keyboard.press('Home');
    expect(await stored()).toBe('168');

    // The sidebar eases to a new width; the handle is where it ends up only after that.
    await expect.poll(width).toBe(168);
    const box = (await handle.boundingBox())!;
    await page.mouse.move(box.x + 3, box.y + 100);
    // Collapsing eases, a drag does not: the edge and the title bar keep to the pointer.
    const easing = () =>
      page.evaluate(() =>
        ['nav.sidebar', '.titlebar .history'].map(
          (selector) => getComputedStyle(document.querySelector(selector)!).transitionDuration
        )
      );
    const eased = await easing();
    expect(eased.every((duration) => duration !== '0s')).toBe(true);
    await page.mouse.down();
    await page.mouse.move(box.x + 600, box.y + 100, { steps: 4 });
    expect(await easing()).toEqual(['0s', '0s']);
    await page.mouse.up();
    expect(await stored()).toBe('360');
    await expect.poll(width).toBe(360);
    expect(await easing()).toEqual(eased);

    await handle.dblclick();
    expect(await stored()).toBe('200');
    expect(await handle.getAttribute('aria-valuenow')).toBe('200');
  });
});

describe('About and the starter prompts', () => {
  it('asks for the version once however often About opens', async () => {
    const { page } = await openFrame();
    const about = page.getByRole('dialog', { name: 'Duzoza Agents' });
    for (let i = 0; i < 2; i++) {
      await page.evaluate(() => (window as any).__duzozaFake.emit('menu:about'));
      await expect.poll(() => page.getByTestId('version').textContent()).toBe('Version 0.3.0');
      // A click inside the box leaves it open; one on the backdrop closes it.
      await about.locator('.tagline').click();
      expect(await about.count()).toBe(1);
      await page.mouse.click(10, 500);
      await expect.poll(() => about.count()).toBe(0);
    }
    expect((await commandNames(page)).filter((name) => name === 'app_version')).toHaveLength(1);
  });

  it('copies a prompt and keeps "Copied" until 1600 ms after the last copy', async () => {
    const { page } = await openFrame({ clock: true });
    await page.getByRole('button', { name: 'Open the Playbook' }).click();
    // From here on the page's time moves only when the test moves it.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 5000);
    const copy = page.getByRole('button', { name: 'Copy “Build & test loop” prompt' });
    await copy.click();
    const copied = page.getByRole('button', { name: 'Prompt copied' });
    await copied.waitFor();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toMatch(
      /^Use all available agents as a team .*\[the work product\]/
    );
    await page.clock.runFor(1000);
    await copied.click();
    await page.clock.runFor(1000);
    expect(await copied.textContent()).toContain('Copied');
    await page.clock.runFor(700);
    await expect.poll(() => copy.textContent()).toContain('Copy');
    expect(await noticeTitles(page)).toContain('Prompt copied to clipboard');
  });
});
