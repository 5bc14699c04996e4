import type { Locator, Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import type { FakeReply } from '../../src/lib/bridge/fake';
import { commandNames, fileHarness } from './harness';
import { dashboardReplies, gitStatus, SETTINGS } from './dash-fixtures';

const harness = fileHarness();

const OFFER = {
  kind: 'available',
  version: '0.4.0',
  currentVersion: '0.3.0',
  notes: 'Faster.\nSmaller.',
  skipped: false
};
const SIGNED_IN = { signedIn: true, username: 'octo', scopes: ['read:user', 'public_repo'] };

async function openApp(overrides: Record<string, FakeReply | FakeReply[]> = {}, storage: Record<string, string> = {}) {
  const opened = await harness.open({ replies: dashboardReplies(overrides) }, { storage });
  await expect.poll(() => commandNames(opened.page)).toContain('catalog_configured');
  return opened;
}

const pane = (page: Page) => page.getByRole('dialog', { name: 'Settings' });
const currentTab = (page: Page) => pane(page).getByRole('tab', { selected: true }).textContent();
const noticeTitles = (page: Page) => page.locator('.toast-stack .title').allTextContents();
const fake = (page: Page, name: string, reply: unknown) =>
  page.evaluate(([n, r]) => (window as any).__duzozaFake.script(n, r), [name, reply] as const);
const calls = (page: Page, name: string) =>
  page.evaluate(
    (n) => (window as any).__duzozaFake.calls.filter((c: any) => c.name === n).map((c: any) => c.args),
    name
  );

/** A click on a switch's label, where the pointer of a user lands. */
const flip = (panel: Locator, name: string) => panel.locator('label.switch', { hasText: name }).click();

/** Moves the page's paused clock on in small steps until `probe` holds. */
async function runUntil(page: Page, probe: () => Promise<boolean>) {
  for (let step = 0; step < 200; step++) {
    if (await probe()) return;
    await page.clock.runFor(100);
  }
  throw new Error('the page never got there');
}

async function openTab(page: Page, tab: string) {
  await page.keyboard.press('Control+Comma');
  await pane(page).getByRole('tab', { name: tab }).click();
  return page.getByRole('tabpanel', { name: `Settings — ${tab}` });
}

/** Opens the Network tab and finds an update through Check now. */
async function offerUpdate(page: Page) {
  const network = await openTab(page, 'Network');
  await network.getByRole('button', { name: 'Check now' }).click();
  await network.getByRole('region', { name: 'Update available: Duzoza Agents 0.4.0' }).waitFor();
  return network;
}

describe('settings pane', () => {
  it('opens on the GitHub tab from the chip, and on Appearance with Mod+, after closing', async () => {
    const { page } = await openApp({ github_status: { value: SIGNED_IN } });
    await page.getByRole('button', { name: 'GitHub connection status' }).click();
    await expect.poll(() => currentTab(page)).toContain('GitHub');
    await expect.poll(() => page.getByText('Signed in as @octo').count()).toBe(1);
    expect(await page.getByText('Scopes: read:user, public_repo').count()).toBe(1);
    // The first tab button has the focus once the pane is drawn.
    await expect.poll(() => page.evaluate(() => document.activeElement?.id)).toBe('settings-tab-appearance');
    await page.keyboard.press('Escape');
    await expect.poll(() => pane(page).count()).toBe(0);
    await page.keyboard.press('Control+Comma');
    await expect.poll(() => currentTab(page)).toContain('Appearance');
  });

  it('redraws the whole window in the language picked, without a reload, and keeps the choice', async () => {
    const { page } = await openApp();
    const appearance = await openTab(page, 'Appearance');
    await page.evaluate(() => ((window as any).__notReloaded = true));
    await appearance.getByLabel('Language').selectOption('de');
    await expect.poll(() => page.getByRole('dialog', { name: 'Einstellungen' }).count()).toBe(1);
    await expect.poll(() => page.locator('.sidebar').getByText('Übersicht').count()).toBeGreaterThan(0);
    expect(await page.evaluate(() => (window as any).__notReloaded)).toBe(true);
    expect(await page.evaluate(() => localStorage.getItem('duzoza-agents:locale'))).toBe('de');
    expect(await page.evaluate(() => document.documentElement.lang)).toBe('de');
  });

  it('takes the theme, landing section and activity limits at once, clamping a limit out of range', async () => {
    const { page } = await openApp();
    const appearance = await openTab(page, 'Appearance');
    await appearance.getByRole('radio', { name: 'Dark' }).click();
    await expect.poll(() => page.evaluate(() => document.documentElement.dataset.theme)).toBe('dark');
    await appearance.getByLabel('Default landing').selectOption('tools');
    expect(await page.evaluate(() => localStorage.getItem('duzoza-agents:default-section'))).toBe('tools');
    // A GTK window has no materials to choose from: no control offers them.
    expect(await appearance.getByText('Window vibrancy').count()).toBe(0);
    expect(await appearance.getByRole('combobox').count()).toBe(2);

    const activity = await openTab(page, 'Activity');
    const jobs = activity.getByLabel('Keep the last N finished tasks');
    await jobs.fill('5000');
    await jobs.press('Enter');
    await expect.poll(() => jobs.inputValue()).toBe('1000');
    expect(await page.evaluate(() => localStorage.getItem('duzoza-agents:activity:max-jobs'))).toBe('1000');
    expect(await activity.getByText('Range 1-1000. Default 50.').count()).toBe(1);
  });

  it('shows only the unreadable-settings notice, then the form once Reset succeeds', async () => {
    const corrupt = { error: { code: 'internal', message: 'settings file is unreadable: expected value at 1:3' } };
    const { page } = await openApp({ settings_get: corrupt, settings_reset: { value: SETTINGS } });
    const network = await openTab(page, 'Network');
    const notice = network.getByRole('alert');
    await notice.getByText('Settings file is unreadable.').waitFor();
    await notice.getByText('settings file is unreadable: expected value at 1:3').waitFor();
    expect(await network.getByRole('switch', { name: 'Offline Mode' }).count()).toBe(0);
    expect(await network.getByRole('button', { name: 'Check now' }).count()).toBe(0);
    await notice.getByRole('button', { name: 'Reset to defaults' }).click();
    await network.getByRole('switch', { name: 'Offline Mode' }).waitFor();
    expect(await network.getByText('Settings file is unreadable.').count()).toBe(0);
    expect(await commandNames(page)).toContain('settings_reset');
  });

  it('takes a failed Offline Mode save back and shows why', async () => {
    const { page } = await openApp({
      settings_set: { error: { code: 'io', path: '/home/u/.local/share/settings.json', message: 'disk full' } }
    });
    const network = await openTab(page, 'Network');
    const offline = network.getByRole('switch', { name: 'Offline Mode' });
    await flip(network, 'Offline Mode');
    await expect.poll(() => offline.isChecked()).toBe(false);
    await network.locator('.error-text').waitFor();
    // The store keeps a back-end error's bare code.
    expect(await network.locator('.error-text').textContent()).toBe('io');
    expect(await network.getByRole('img', { name: 'allowed' }).count()).toBe(5);
  });
});

describe('updates', () => {
  it('shows every outcome of Check now: up to date, the error with its text, or an offer', async () => {
    const NETWORK = { error: { code: 'network', url: 'update check', message: 'no route to host' } };
    const { page } = await openApp({ update_check_now: { value: { kind: 'upToDate' } } });
    const network = await openTab(page, 'Network');
    const check = network.getByRole('button', { name: 'Check now' });
    const upToDate = network.getByText('Duzoza Agents is up to date.');
    const failed = network.getByRole('alert').filter({ hasText: "Couldn't check for updates" });
    const offer = network.getByRole('region', { name: 'Update available: Duzoza Agents 0.4.0' });

    await check.click();
    await upToDate.waitFor();
    await fake(page, 'update_check_now', NETWORK);
    await check.click();
    await failed.waitFor();
    expect(await failed.textContent()).toContain("Couldn't check for updates: Network error: no route to host");
    expect(await upToDate.count()).toBe(0);

    await fake(page, 'update_check_now', { value: OFFER });
    await check.click();
    await offer.waitFor();
    expect([await failed.count(), await upToDate.count()]).toEqual([0, 0]);

    // A failed check while an offer is held says so beside Check now; the offer still installs.
    await fake(page, 'update_check_now', NETWORK);
    await check.click();
    await failed.waitFor();
    expect(await offer.getByRole('button', { name: 'Install update' }).count()).toBe(1);
    expect(await offer.getByRole('button', { name: 'Try again' }).count()).toBe(0);
  });

  it('leads from the indicator to the offer, switching an open pane to Network', async () => {
    const { page } = await openApp({ update_check_now: { value: OFFER } });
    await offerUpdate(page);
    const network = page.getByRole('tabpanel', { name: 'Settings — Network' });
    expect(await network.locator('.notes').textContent()).toBe('Faster.\nSmaller.');
    await pane(page).getByRole('tab', { name: 'About' }).click();
    await page.getByRole('button', { name: 'Update available: Duzoza Agents 0.4.0' }).click();
    await expect.poll(() => currentTab(page)).toContain('Network');

    // The release page of the offered version, its name written safely into the address.
    await network.getByRole('button', { name: 'Open release notes in your browser' }).click();
    await expect
      .poll(() =>
        page.evaluate(() =>
          (window as any).__duzozaFake.calls.filter((c: any) => c.name === 'opener.open').map((c: any) => c.args.url)
        )
      )
      .toEqual(['https://github.com/zezudorivuvi/duzoza-agents-app/releases/tag/v0.4.0']);

    // From the keyboard: Enter and Space on the focused pill do what a click does.
    const indicator = page.getByRole('button', { name: 'Update available: Duzoza Agents 0.4.0' });
    for (const key of ['Enter', ' ']) {
      await page.keyboard.press('Escape');
      await expect.poll(() => pane(page).count()).toBe(0);
      await indicator.focus();
      await page.keyboard.press(key);
      await expect.poll(() => currentTab(page)).toContain('Network');
    }
  });

  it('hides the indicator and disables Install while Offline Mode is on', async () => {
    const { page } = await openApp({ update_check_now: { value: OFFER } });
    // The back end stores what it is sent.
    await page.evaluate(() =>
      (window as any).__duzozaFake.script('settings_set', (args: any) => ({ value: args.settings }))
    );
    const network = await offerUpdate(page);
    const indicator = page.getByRole('button', { name: 'Update available: Duzoza Agents 0.4.0' });
    await indicator.waitFor();
    await flip(network, 'Offline Mode');
    await expect.poll(() => indicator.count()).toBe(0);
    const install = network.getByRole('button', { name: 'Install update' });
    expect(await install.isDisabled()).toBe(true);
    expect(await install.getAttribute('title')).toBe('Disabled by Offline Mode');
    expect(await network.getByRole('button', { name: 'Check now' }).isDisabled()).toBe(true);
    expect(await network.getByRole('img', { name: 'blocked' }).count()).toBe(4);
    await flip(network, 'Offline Mode');
    await indicator.waitFor();
  });

  it('skips the version from the indicator without opening the pane', async () => {
    const { page } = await openApp({ update_check_now: { value: OFFER }, update_skip: { value: null } });
    await offerUpdate(page);
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'Dismiss update notification for v0.4.0' }).click();
    await expect.poll(() => page.getByRole('button', { name: /^Update available/ }).count()).toBe(0);
    expect(await pane(page).count()).toBe(0);
    expect(await calls(page, 'update_skip')).toEqual([{ version: '0.4.0' }]);
  });
});

describe('catalog settings', () => {
  it('disables both update buttons of a read-only clone and says why', async () => {
    const source = { kind: 'userClone', path: '/home/u/src/duzoza-agents', manage: false };
    const { page } = await openApp({
      catalog_source_get: { value: source },
      catalog_status: { value: gitStatus({ source }) }
    });
    const catalog = await openTab(page, 'Catalog');
    await expect.poll(() => catalog.getByTestId('catalog-source').textContent()).toBe('Your clone (read-only)');
    expect(await catalog.getByRole('button', { name: 'Check for updates' }).isDisabled()).toBe(true);
    expect(await catalog.getByRole('button', { name: 'Pull latest' }).isDisabled()).toBe(true);
    expect(await catalog.getByText('Read-only clone — turn on management below to pull.').count()).toBe(1);
  });

  it('says how many catalog files were skipped and lists each with its reason', async () => {
    const skipped = [
      { path: 'engineering/reviewer.md', reason: 'no frontmatter' },
      { path: 'operations/runner.md', reason: 'folder is not a category (add it to divisions.json)' }
    ];
    const { page } = await openApp({ catalog_status: { value: gitStatus({ skipped }) } });
    const catalog = await openTab(page, 'Catalog');
    const list = catalog.getByTestId('catalog-skipped');
    await expect.poll(() => list.locator('summary').textContent()).toBe('2 files skipped');
    await list.locator('summary').click();
    expect((await list.locator('li').allTextContents()).map((text) => text.replace(/\s+/g, ' ').trim())).toEqual([
      'engineering/reviewer.md — no frontmatter',
      'operations/runner.md — folder is not a category (add it to divisions.json)'
    ]);
    const none = await openApp({ catalog_status: { value: gitStatus({ skipped: [] }) } });
    const clean = await openTab(none.page, 'Catalog');
    await expect.poll(() => clean.getByTestId('catalog-source').count()).toBe(1);
    expect(await clean.getByTestId('catalog-skipped').count()).toBe(0);
  });

  it('fetches the repository figures as soon as the switch is turned on', async () => {
    const stats = { owner: 'zezudorivuvi', repo: 'duzoza-agents', stars: 7, forks: 1, openIssues: 0 };
    const { page } = await openApp({
      settings_get: { value: { ...SETTINGS, githubEnabled: false } },
      settings_set: [{ value: { ...SETTINGS, githubEnabled: true } }],
      github_repo_stats: [{ error: { code: 'invalid_argument', message: 'statistics are off' } }, { value: stats }]
    });
    const catalog = await openTab(page, 'Catalog');
    await expect.poll(() => calls(page, 'github_repo_stats')).toHaveLength(1);
    await pane(page).getByRole('tab', { name: 'GitHub' }).click();
    const github = page.getByRole('tabpanel', { name: 'Settings — GitHub' });
    await flip(github, 'Show GitHub repository stats');
    await expect.poll(() => calls(page, 'github_repo_stats')).toHaveLength(2);
    await pane(page).getByRole('tab', { name: 'Catalog' }).click();
    await catalog.getByTestId('catalog-stats').waitFor();
    expect(await calls(page, 'github_repo_stats')).toHaveLength(2);
  });

  it('shows the repository figures for a GitHub remote, and no GitHub block for another host', async () => {
    const stats = {
      owner: 'zezudorivuvi',
      repo: 'duzoza-agents',
      stars: 12345,
      forks: 67,
      openIssues: 8,
      lastReleaseTag: 'v2.1.0'
    };
    const github = await openApp({ github_repo_stats: { value: stats } });
    const catalog = await openTab(github.page, 'Catalog');
    await catalog.getByTestId('catalog-stats').waitFor();
    expect(await catalog.getByTestId('catalog-stats').textContent()).toContain('12,345');
    expect(await calls(github.page, 'github_repo_stats')).toEqual([
      { homepage: 'https://github.com/zezudorivuvi/duzoza-agents' }
    ]);
    // The figures are cached for the page: a second visit asks for nothing.
    await github.page.keyboard.press('Escape');
    await openTab(github.page, 'Catalog');
    await catalog.getByTestId('catalog-stats').waitFor();
    expect(await calls(github.page, 'github_repo_stats')).toHaveLength(1);

    const elsewhere = await openApp({
      catalog_status: { value: gitStatus({ remoteUrl: 'https://gitlab.com/me/agents.git', repoSlug: null }) }
    });
    const other = await openTab(elsewhere.page, 'Catalog');
    await other.getByRole('button', { name: 'Check for updates' }).waitFor();
    expect(await other.getByRole('heading', { name: 'GitHub' }).count()).toBe(0);
    expect(await commandNames(elsewhere.page)).not.toContain('github_repo_stats');
  });
});

describe('GitHub sign-in', () => {
  const START = {
    deviceCode: 'dev',
    userCode: 'WDJB-MJHT',
    verificationUri: 'https://github.com/login/device',
    expiresIn: 900,
    interval: 5
  };

  it('closes the sign-in dialog alone with Escape, over the settings pane that stays', async () => {
    const { page } = await openApp({
      github_signin_start: { value: START },
      github_signin_poll: { value: { kind: 'pending' } }
    });
    const github = await openTab(page, 'GitHub');
    await github.getByRole('button', { name: 'Sign in with GitHub' }).click();
    const dialog = page.getByRole('dialog', { name: 'Sign in to GitHub' });
    await dialog.getByRole('button', { name: 'WDJB-MJHT' }).waitFor();
    expect(await dialog.getByTestId('signin-countdown').textContent()).toMatch(/^Code expires in 1[45]m \d+s\.$/);
    expect(await github.getByRole('button', { name: 'Sign in with GitHub' }).isDisabled()).toBe(true);
    // The focus is in the dialog and Tab keeps it there, above the settings pane.
    const inDialog = () =>
      page.evaluate(() => !!document.activeElement?.closest('[role=dialog][aria-labelledby=signin-title]'));
    await expect.poll(inDialog).toBe(true);
    for (let i = 0; i < 5; i++) await page.keyboard.press('Tab');
    expect(await inDialog()).toBe(true);
    await page.keyboard.press('Shift+Tab');
    expect(await inDialog()).toBe(true);
    await page.keyboard.press('Escape');
    await expect.poll(() => dialog.count()).toBe(0);
    expect(await pane(page).count()).toBe(1);
  });

  it('greets an approval without a user name as "Signed in to GitHub" and closes by itself', async () => {
    const { page } = await harness.open(
      {
        replies: dashboardReplies({
          github_signin_start: { value: START },
          github_signin_poll: { value: { kind: 'approved', username: null, scopes: ['read:user'] } }
        })
      },
      { clock: true }
    );
    await expect.poll(() => commandNames(page)).toContain('catalog_configured');
    const github = await openTab(page, 'GitHub');
    await github.getByRole('button', { name: 'Sign in with GitHub' }).click();
    const dialog = page.getByRole('dialog', { name: 'Sign in to GitHub' });
    await dialog.getByRole('button', { name: 'WDJB-MJHT' }).waitFor();
    // The back end read no user name with the token.
    await fake(page, 'github_status', { value: { signedIn: true, username: null, scopes: ['read:user'] } });
    // From here on the page's time moves only when the test moves it.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
    const greeting = dialog.getByText('Signed in as @github user.');
    await runUntil(page, async () => (await greeting.count()) === 1);
    expect(await noticeTitles(page)).toEqual(['Signed in to GitHub']);
    // Well inside the 1.5 seconds the outcome stays.
    await page.clock.runFor(1300);
    expect(await greeting.count()).toBe(1);
    await runUntil(page, async () => (await dialog.count()) === 0);
  });
});

describe('themes', () => {
  // The colour a computed CSS colour is drawn in, as 0 (black) to 1 (white).
  const lightness = (page: Page, colors: string[]) =>
    page.evaluate((list) => {
      const context = document.createElement('canvas').getContext('2d')!;
      return list.map((color) => {
        context.clearRect(0, 0, 1, 1);
        context.fillStyle = color;
        context.fillRect(0, 0, 1, 1);
        const [r, g, b] = context.getImageData(0, 0, 1, 1).data;
        return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;
      });
    }, colors);

  const controls = (page: Page, selector: string) =>
    page.locator(selector).evaluateAll((elements) =>
      elements.map((element) => {
        const style = getComputedStyle(element);
        return {
          scheme: style.colorScheme,
          appearance: style.appearance,
          background: style.backgroundColor,
          color: style.color
        };
      })
    );

  it.each([
    ['light', false],
    ['dark', true]
  ])('draws the drop-downs, check boxes and number fields of Settings in the %s theme', async (theme, dark) => {
    const opened = await harness.open({ replies: dashboardReplies() }, { dark });
    const { page } = opened;
    await expect.poll(() => page.evaluate(() => document.documentElement.dataset.theme)).toBe(theme);
    expect(await page.evaluate(() => getComputedStyle(document.documentElement).colorScheme)).toBe(theme);

    const appearance = await openTab(page, 'Appearance');
    await appearance.getByLabel('Language').waitFor();
    // Language and the date style; the window-material choice is not offered here.
    const selects = await controls(page, '.settings-panel select');
    expect(selects).toHaveLength(2);
    const activity = await openTab(page, 'Activity');
    await activity.getByLabel('Keep the last N finished tasks').waitFor();
    const numbers = await controls(page, '.settings-panel input[type=number]');
    expect(numbers.length).toBeGreaterThan(0);
    await openTab(page, 'Network');
    const boxes = await controls(page, '.settings-panel input[type=checkbox]');
    expect(boxes.length).toBeGreaterThan(0);

    for (const control of [...selects, ...numbers, ...boxes]) expect(control.scheme).toBe(theme);
    // The engine's own drop-down box keeps light colours in some desktop themes.
    for (const select of selects) expect(select.appearance).toBe('none');
    for (const field of [...selects, ...numbers]) {
      const [background, text] = await lightness(page, [field.background, field.color]);
      if (dark) expect([background < 0.35, text > 0.65]).toEqual([true, true]);
      else expect([background > 0.8, text < 0.35]).toEqual([true, true]);
    }
  });
});

describe('GitHub client id', () => {
  it("stores the Client ID of the user's own OAuth App, refuses one that is none, and clears back", async () => {
    const { page } = await openApp({ github_status: { value: { signedIn: false, username: null, scopes: [] } } });
    await page.evaluate(() =>
      (window as any).__duzozaFake.script('settings_set', (args: any) => ({ value: args.settings }))
    );
    const github = await openTab(page, 'GitHub');
    const field = github.getByLabel('Client ID of the GitHub OAuth App');
    const save = github.getByRole('button', { name: 'Save Client ID' });
    await field.fill('not an id!');
    await save.click();
    await github.getByText('A Client ID has only letters and digits.').waitFor();
    expect(await calls(page, 'settings_set')).toEqual([]);

    await field.fill('  Ov23liUserOwnApp0001 ');
    await field.press('Enter');
    await expect
      .poll(async () => (await calls(page, 'settings_set')).map((a: any) => a.settings.githubClientId))
      .toEqual(['Ov23liUserOwnApp0001']);
    expect(await github.getByText('A Client ID has only letters and digits.').count()).toBe(0);
    // The rest of the record goes back as it was read.
    expect((await calls(page, 'settings_set'))[0].settings).toMatchObject({ ...SETTINGS });
  });

  it('tells a user without a Client ID where to enter one, from the sign-in dialog to the field', async () => {
    const missing = {
      error: {
        code: 'internal',
        message:
          'GitHub sign-in needs the Client ID of a GitHub OAuth App, and this build has none. Enter the Client ID of ' +
          'your own OAuth App (with Device Flow enabled) in Settings \u203a GitHub.'
      }
    };
    const { page } = await openApp({ github_signin_start: missing });
    const github = await openTab(page, 'GitHub');
    const note = /Sign-in needs the Client ID of a GitHub OAuth App/;
    expect(await github.getByText(note).count()).toBe(0);
    await github.getByRole('button', { name: 'Sign in with GitHub' }).click();
    const dialog = page.getByRole('dialog', { name: 'Sign in to GitHub' });
    await dialog.getByText(note).waitFor();
    expect(await dialog.getByText(/BUILD\.md/).count()).toBe(0);
    await dialog.getByRole('button', { name: 'Enter a Client ID' }).click();
    await expect.poll(() => dialog.count()).toBe(0);
    const field = github.getByLabel('Client ID of the GitHub OAuth App');
    await expect.poll(() => field.evaluate((element) => element === document.activeElement)).toBe(true);
    expect(await github.getByText(note).count()).toBe(1);
  });
});
