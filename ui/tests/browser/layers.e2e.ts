// Layers over layers: which one Escape closes, where the focus goes back to, what
// lies on top, and the keys that move the focus (Tab traps, "/").
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { awaitAgentsHome, commandNames, divisionButton, fileHarness } from './harness';
import { dashboardReplies } from './dash-fixtures';
import { restoreFromAgentfile } from './workspace-fixture';

const harness = fileHarness();

async function openApp(overrides: Record<string, unknown> = {}) {
  const opened = await harness.open({ replies: dashboardReplies(overrides as never) });
  await opened.page.setViewportSize({ width: 1200, height: 800 });
  await expect.poll(() => commandNames(opened.page)).toContain('catalog_configured');
  return opened.page;
}

const settings = (page: Page) => page.getByRole('dialog', { name: 'Settings' });
const palette = (page: Page) => page.getByRole('dialog', { name: 'Command palette' });
const signin = (page: Page) => page.getByRole('dialog', { name: 'Sign in to GitHub' });
const playbook = (page: Page) => page.getByRole('dialog', { name: 'The Playbook' });

/** The accessible name (or text) of the focused element. */
const focusedName = (page: Page) =>
  page.evaluate(() => {
    const element = document.activeElement as HTMLElement | null;
    return element?.getAttribute('aria-label') ?? element?.textContent?.trim() ?? '';
  });

/** True when the element drawn at the middle of `dialog` belongs to it: nothing lies above it. */
const onTop = (page: Page, name: string) =>
  page.evaluate((label) => {
    const dialog = [...document.querySelectorAll('[role=dialog]')].find(
      (element) =>
        element.getAttribute('aria-label') === label ||
        document.getElementById(element.getAttribute('aria-labelledby') ?? '')?.textContent?.trim() === label
    );
    if (!dialog) return false;
    const box = dialog.getBoundingClientRect();
    const hit = document.elementFromPoint(box.left + box.width / 2, box.top + Math.min(box.height / 2, 40));
    return hit !== null && dialog.contains(hit);
  }, name);

describe('Escape and the focus', () => {
  it('closes the sign-in dialog alone over the settings pane, then the pane, each giving the focus back', async () => {
    const page = await openApp({ github_signin_start: { hold: true } });
    await page.getByRole('button', { name: 'Open Settings' }).click();
    await settings(page).getByRole('tab', { name: 'GitHub' }).click();
    await page.getByRole('button', { name: 'Sign in with GitHub' }).click();
    await signin(page).waitFor();

    await page.keyboard.press('Escape');
    await expect.poll(() => signin(page).count()).toBe(0);
    expect(await settings(page).count()).toBe(1);
    await expect.poll(() => focusedName(page)).toBe('Sign in with GitHub');

    await page.keyboard.press('Escape');
    await expect.poll(() => settings(page).count()).toBe(0);
    await expect.poll(() => focusedName(page)).toBe('Open Settings');
  });

  it('opens the palette and the Playbook above the settings pane, and Escape closes only them', async () => {
    const page = await openApp();
    await page.keyboard.press('Control+Comma');
    await settings(page).waitFor();

    await page.keyboard.press('Control+k');
    await palette(page).waitFor();
    expect(await onTop(page, 'Command palette')).toBe(true);
    await page.keyboard.press('Escape');
    await expect.poll(() => palette(page).count()).toBe(0);
    expect(await settings(page).count()).toBe(1);

    await page.keyboard.press('Control+k');
    await page.getByRole('combobox', { name: 'Command palette search' }).fill('playbook');
    await page.keyboard.press('Enter');
    await playbook(page).waitFor();
    await expect.poll(() => onTop(page, 'The Playbook')).toBe(true);
    await expect.poll(() => focusedName(page)).toBe('Got it');
    await page.keyboard.press('Escape');
    await expect.poll(() => playbook(page).count()).toBe(0);
    expect(await settings(page).count()).toBe(1);
    await page.keyboard.press('Escape');
    await expect.poll(() => settings(page).count()).toBe(0);
  });

  it('gives the focus back to the button that opened a dialog', async () => {
    const page = await openApp();
    const opener = page.getByRole('button', { name: 'Open the Playbook' });
    await opener.focus();
    await page.keyboard.press('Enter');
    await playbook(page).waitFor();
    await expect.poll(() => focusedName(page)).toBe('Got it');
    await page.keyboard.press('Escape');
    await expect.poll(() => playbook(page).count()).toBe(0);
    await expect.poll(() => opener.evaluate((element) => element === document.activeElement)).toBe(true);
  });
});

describe('Tab and "/"', () => {
  it('keeps Tab and Shift+Tab inside the palette', async () => {
    const page = await openApp();
    await page.keyboard.press('Control+k');
    const panel = palette(page);
    await panel.waitFor();
    const inside = () => panel.evaluate((element) => element.contains(document.activeElement));
    await expect.poll(inside).toBe(true);
    for (const key of ['Tab', 'Tab', 'Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab', 'Shift+Tab']) {
      await page.keyboard.press(key);
      expect(await inside(), key).toBe(true);
    }
  });

  it('jumps to the search field with "/" from a check box or a button, not from a text field', async () => {
    const page = await openApp();
    await divisionButton(page).click();
    const search = page.getByLabel('Search agents');
    const searchFocused = () => search.evaluate((element) => element === document.activeElement);

    const select = page.getByRole('button', { name: 'Select', exact: true });
    await select.focus();
    await page.keyboard.press('/');
    await expect.poll(searchFocused).toBe(true);
    expect(await search.inputValue()).toBe('');

    await select.click();
    const box = page.getByLabel('Select all visible');
    await box.focus();
    await page.keyboard.press('/');
    await expect.poll(searchFocused).toBe(true);
    // The key went to the jump, not into the box or the field.
    expect(await box.isChecked()).toBe(false);
    expect(await search.inputValue()).toBe('');

    await page.keyboard.press('/');
    expect(await search.inputValue()).toBe('/');
  });
});

describe('the focus when the opener has gone', () => {
  async function openAgents() {
    const { script, row } = await import('./fixtures');
    const opened = await harness.open(script({ installs_reconcile: { value: [row({ slug: 'frontend' })] } }));
    await awaitAgentsHome(opened.page, { height: 800, click: true });
    return opened.page;
  }
  const withSelected = async (page: Page) => {
    await page.getByRole('button', { name: 'Select', exact: true }).click();
    await page.getByLabel('Select Frontend Developer', { exact: true }).check();
    const button = page.getByRole('button', { name: /With selected/ });
    await button.click();
    return button;
  };
  const isFocused = (locator: import('playwright-core').Locator) =>
    locator.evaluate((element) => element === document.activeElement);

  it('goes to the menu button after the matrix opened from a menu item closes', async () => {
    const page = await openAgents();
    const button = await withSelected(page);
    await page.getByRole('menuitem', { name: /^Install…/ }).click();
    const matrix = page.getByRole('dialog', { name: 'Install 1 agent' });
    await matrix.waitFor();
    await page.keyboard.press('Escape');
    await expect.poll(() => matrix.count()).toBe(0);
    await expect.poll(() => isFocused(button)).toBe(true);
  });

  it('comes back to the button that opened a question once the run that failed lets it go', async () => {
    const { replies } = await import('./workspace-fixture');
    const opened = await harness.open({
      replies: replies([], { install_agent: { error: { code: 'io', message: 'disk full' } } }) as never
    });
    const page = opened.page;
    await expect.poll(() => commandNames(page)).toContain('catalog_configured');
    await page.getByRole('button', { name: /^Teams/ }).click();
    const restore = page.getByRole('button', { name: 'Restore…' });
    await restore.focus();
    await restoreFromAgentfile(page, [{ slug: 'engineering-sre', tool: 'claudeCode', projectPath: null }]);
    await expect
      .poll(() => page.locator('.toast-stack .title').allTextContents())
      .toContain('Restored 0 of 1 install · 1 failed');
    await expect.poll(() => isFocused(restore)).toBe(true);
  });

  it('gives the Playbook opened from the palette back to the field the palette was opened from', async () => {
    const page = await openApp();
    const search = page.getByLabel('Search agents');
    await search.focus();
    await page.keyboard.press('Control+k');
    await page.getByRole('combobox', { name: 'Command palette search' }).fill('playbook');
    await page.keyboard.press('Enter');
    await playbook(page).waitFor();
    await page.keyboard.press('Escape');
    await expect.poll(() => playbook(page).count()).toBe(0);
    await expect.poll(() => isFocused(search)).toBe(true);
  });
});
