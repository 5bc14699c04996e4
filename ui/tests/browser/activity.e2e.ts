import type { Locator } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { fileHarness } from './harness';
import { activityEntry, installedRow } from '../fixtures/records';
import { noticeTitles } from './fixtures';
import { callsOf, openSection, replies } from './workspace-fixture';

const harness = fileHarness();

const now = new Date().toISOString();
const entries = [
  activityEntry({ id: '1', ts: now, action: 'uninstall', scope: 'project', projectPath: '/home/u/code/site' }),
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

// What each entry touched and the copies it kept, in the section and in the drawer,
// and putting a copy back.
const BACKUPS = '/home/u/.local/share/com.zavuvuzed.duzoza-agents-app/backups';
const sreCopy = `${BACKUPS}/engineering-sre.md.2025-06-01T12-00-00.250+00-00.bak`;
const testerCopy = `${BACKUPS}/testing-api-tester.md.2025-06-01T12-00-00.250+00-00.bak`;
const journal = [
  {
    id: 'run',
    ts: now,
    action: 'bulk',
    outcome: 'error',
    detail: 'Installed 2 agents, 1 failed\nAPI Tester → Codex · /home/u/code/site: disk full',
    targets: [
      { slug: 'engineering-sre', name: 'SRE', tool: 'claudeCode', projectPath: null, outcome: 'ok' },
      { slug: 'design-ui-designer', name: 'UI Designer', tool: 'claudeCode', projectPath: null, outcome: 'ok' },
      {
        slug: 'testing-api-tester',
        name: 'API Tester',
        tool: 'codex',
        projectPath: '/home/u/code/site',
        outcome: 'error',
        reason: 'disk full'
      }
    ],
    backups: [{ path: testerCopy, slug: 'testing-api-tester', tool: 'codex', projectPath: '/home/u/code/site' }]
  },
  // As an earlier version stored it: the copy named only in the detail.
  activityEntry({ id: 'old', ts: now, detail: sreCopy })
];
const stored = { 'duzoza-agents:activity:v2': JSON.stringify({ v: 2, entries: journal }) };
const restored = (dest: string, backups: string[] = []) => ({
  value: { restored: true, dest, destChanged: backups.length > 0, backups }
});

describe('what an entry touched and kept', () => {
  it('lists a run’s installs by tool and place, marks the failed one, and lists the copies of old entries too', async () => {
    const { page } = await openSection(harness, 'activity', replies([]), { storage: stored });
    const run = page.locator('.entry').first();
    await run.waitFor();
    expect(await run.locator('.text').textContent()).toBe('Installed 2 agents, 1 failed');
    expect(
      (await run.locator('.target-group').allTextContents()).map((text) => text.replace(/\s+/g, ' ').trim())
    ).toEqual(['Claude Code · Global SRE, UI Designer', 'Codex · site API Tester']);
    expect(await run.locator('.agent.failed').textContent()).toBe('API Tester');
    expect(await run.locator('.agent.failed').getAttribute('title')).toBe('disk full');
    const names = page.locator('.backup .backup-name');
    expect(await names.allTextContents()).toEqual([
      'testing-api-tester.md.2025-06-01T12-00-00.250+00-00.bak',
      'engineering-sre.md.2025-06-01T12-00-00.250+00-00.bak'
    ]);
    expect(await names.nth(1).getAttribute('title')).toBe(sreCopy);
  });

  it('puts a copy back after a question, journals it, and asks to replace a file that changed meanwhile', async () => {
    const { page } = await openSection(
      harness,
      'activity',
      replies([], {
        backup_restore: [
          restored('/home/u/.claude/agents/engineering-sre.md'),
          { value: { restored: false, dest: '/d', destChanged: true, backups: [] } },
          restored('/home/u/code/site/.codex/agents/testing-api-tester.toml', [`${BACKUPS}/now.bak`])
        ]
      }),
      { storage: stored }
    );
    const restore = page.getByRole('button', { name: 'Restore', exact: true });
    await restore.nth(1).click();
    const question = page.getByRole('dialog', { name: 'Restore this backup?' });
    await question
      .getByText('engineering-sre.md.2025-06-01T12-00-00.250+00-00.bak goes back in place of engineering-sre.md.')
      .waitFor();
    await question.getByRole('button', { name: 'Restore' }).click();
    await expect.poll(() => noticeTitles(page)).toContain('Backup restored');
    expect(await callsOf(page, 'backup_restore')).toEqual([
      { backupPath: sreCopy, slug: 'engineering-sre', tool: 'claudeCode', projectPath: null, confirmChanged: false }
    ]);
    await expect.poll(() => page.locator('.entry .text').first().textContent()).toBe('Restored SRE → Claude Code');

    // The file changed since: nothing was written, and the replace question follows.
    await restore.nth(0).click();
    await page.getByRole('dialog', { name: 'Restore this backup?' }).getByRole('button', { name: 'Restore' }).click();
    const replace = page.getByRole('dialog', { name: 'Replace 1 changed file?' });
    await replace.getByText(/testing-api-tester\.md has changed since it was installed/).waitFor();
    await replace.getByRole('button', { name: 'Replace 1' }).click();
    await expect.poll(() => noticeTitles(page)).toContain('Backup restored · 1 backup kept');
    expect((await callsOf(page, 'backup_restore')).slice(1).map((args) => args.confirmChanged)).toEqual([false, true]);
    expect((await callsOf(page, 'backup_restore'))[2]).toMatchObject({
      backupPath: testerCopy,
      slug: 'testing-api-tester',
      tool: 'codex',
      projectPath: '/home/u/code/site'
    });
  });

  it('asks the replace question first for an install known to be edited, and says why a restore failed', async () => {
    const { page } = await openSection(
      harness,
      'activity',
      replies(
        [
          installedRow({
            slug: 'engineering-sre',
            name: 'SRE',
            dest: '/home/u/.claude/agents/engineering-sre.md',
            state: 'modified'
          })
        ],
        {
          backup_restore: { error: { code: 'invalid_argument', message: 'backup x is not in the backups folder' } },
          reveal_path: { error: { code: 'io', message: 'could not open x: No such file or directory' } }
        }
      ),
      { storage: stored }
    );
    const restore = page.getByRole('button', { name: 'Restore', exact: true }).nth(1);
    await restore.click();
    await page
      .getByRole('dialog', { name: 'Replace 1 changed file?' })
      .getByRole('button', { name: 'Replace 1' })
      .click();
    await expect.poll(() => noticeTitles(page)).toContain('Could not restore the backup');
    expect((await callsOf(page, 'backup_restore'))[0].confirmChanged).toBe(true);
    // The focus is back on the button that asked.
    await expect.poll(() => restore.evaluate((element) => element === document.activeElement)).toBe(true);
    expect(await page.locator('.entry .text').first().textContent()).toBe('Restored SRE → Claude Code');
    expect(await page.getByRole('img', { name: 'Failed' }).first().getAttribute('title')).toBe(
      'Invalid argument: backup x is not in the backups folder'
    );

    // A copy that cannot be shown says so.
    await page.getByRole('button', { name: 'Show backup' }).first().click();
    await expect.poll(() => noticeTitles(page)).toContain('Could not open folder');
  });
});

describe('the activity drawer', () => {
  it('opens with Ctrl+L, shrinks to the last entry, comes back, and closes', async () => {
    const { page } = await openSection(harness, 'teams', replies([]), { storage: stored });
    const drawer = page.getByRole('region', { name: 'Activity drawer' });
    expect(await drawer.count()).toBe(0);
    await page.keyboard.press('Control+l');
    await drawer.waitFor();
    expect(await drawer.locator('.entry .text').allTextContents()).toEqual([
      'Installed 2 agents, 1 failed',
      'Updated SRE → Claude Code'
    ]);
    expect(await drawer.getByRole('img', { name: 'Failed' }).count()).toBe(1);
    expect(await drawer.locator('.target-group').count()).toBe(2);
    expect(await drawer.getByRole('button', { name: 'Restore', exact: true }).count()).toBe(2);

    await page.keyboard.press('Control+l');
    await expect.poll(() => drawer.locator('.entry').count()).toBe(0);
    expect((await drawer.locator('.last').textContent())?.trim()).toBe('Installed 2 agents, 1 failed');
    await page.keyboard.press('Control+l');
    await expect.poll(() => drawer.locator('.entry').count()).toBe(2);

    await drawer.getByRole('button', { name: 'Close' }).click();
    await expect.poll(() => drawer.count()).toBe(0);
    // The palette's command opens it the same way.
    await page.keyboard.press('Control+k');
    await page.getByRole('combobox', { name: 'Command palette search' }).fill('activity drawer');
    await page.keyboard.press('Enter');
    await drawer.waitFor();
    await drawer.getByRole('button', { name: 'Open Activity' }).click();
    await expect.poll(() => page.locator('.titlebar .title').textContent()).toBe('Activity');
    await expect.poll(() => drawer.count()).toBe(0);
  });

  it('names the agent of a run over one agent in its one line', async () => {
    const run = {
      id: 'one',
      ts: now,
      action: 'bulk',
      outcome: 'ok',
      detail: 'Removed 1 agent',
      targets: [{ slug: 'engineering-sre', name: 'SRE', tool: 'claudeCode', projectPath: null, outcome: 'ok' }]
    };
    const { page } = await openSection(harness, 'teams', replies([]), {
      storage: { 'duzoza-agents:activity:v2': JSON.stringify({ v: 2, entries: [run] }) }
    });
    await page.keyboard.press('Control+l');
    const drawer = page.getByRole('region', { name: 'Activity drawer' });
    await drawer.locator('.entry').waitFor();
    await page.keyboard.press('Control+l');
    await expect.poll(async () => (await drawer.locator('.last').textContent())?.trim()).toBe('Removed 1 agent · SRE');
  });

  it('shares one restore question with the Activity section: a copy going back is busy in both', async () => {
    const { page } = await openSection(harness, 'activity', replies([], { backup_restore: { hold: true } }), {
      storage: stored
    });
    await page.keyboard.press('Control+l');
    const drawer = page.getByRole('region', { name: 'Activity drawer' });
    await drawer.waitFor();
    const inSection = page.locator('[data-section="activity"]').getByRole('button', { name: 'Restore', exact: true });
    const inDrawer = drawer.getByRole('button', { name: 'Restore', exact: true });
    await inSection.nth(1).click();
    const question = page.getByRole('dialog', { name: 'Restore this backup?' });
    await question.waitFor();
    expect(await page.getByRole('dialog').count()).toBe(1);
    await question.getByRole('button', { name: 'Restore' }).click();
    await expect.poll(() => callsOf(page, 'backup_restore').then((calls) => calls.length)).toBe(1);
    // The answer is still out: neither list offers the copy again, and no other
    // copy is asked about meanwhile.
    await expect.poll(() => inSection.nth(1).isDisabled()).toBe(true);
    expect(await inDrawer.nth(1).isDisabled()).toBe(true);
    await inDrawer.nth(0).click({ force: true });
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    expect(await page.getByRole('dialog').count()).toBe(0);
  });
});

describe('a notice with an action', () => {
  it('stays at least 10 s, and waits while the pointer is on it', async () => {
    const { page } = await openSection(
      harness,
      'activity',
      replies([], { backup_restore: restored('/d', [`${BACKUPS}/now.bak`]) }),
      { storage: stored, clock: true }
    );
    await page.getByRole('button', { name: 'Restore', exact: true }).first().click();
    await page.getByRole('dialog', { name: 'Restore this backup?' }).getByRole('button', { name: 'Restore' }).click();
    const notice = page.locator('.toast', { hasText: 'Backup restored · 1 backup kept' });
    await notice.waitFor();
    // From here on the page's time moves only when the test moves it.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 100);
    await page.clock.runFor(9000);
    expect(await notice.count()).toBe(1);
    await notice.hover();
    await page.clock.runFor(60_000);
    expect(await notice.count()).toBe(1);
    await page.mouse.move(5, 300);
    await page.clock.runFor(3000);
    await expect.poll(() => notice.count()).toBe(0);
  });
});

describe('the journal in the reader’s language', () => {
  // A run as this version writes it, what happened rather than a text, and a run as
  // an earlier version stored it: its English sentence.
  const runs = [
    {
      id: 'this-version',
      ts: now,
      action: 'bulk',
      outcome: 'error',
      event: { kind: 'run', run: 'uninstall', agents: 1, installs: 2, failed: 1 },
      targets: [
        { slug: 'engineering-sre', name: 'SRE', tool: 'claudeCode', projectPath: null, outcome: 'ok' },
        { slug: 'engineering-sre', name: 'SRE', tool: 'codex', projectPath: null, outcome: 'ok' },
        { slug: 'gone', tool: 'codex', projectPath: null, outcome: 'error', notInCatalog: true }
      ]
    },
    { id: 'earlier-version', ts: now, action: 'bulk', outcome: 'ok', detail: 'Installed 3 agents' }
  ];
  const lines = (scope: Locator) => scope.locator('.entry .text').allTextContents();

  it('re-reads every row written by this version after a switch, and keeps an earlier version’s text', async () => {
    const { page, errors } = await openSection(
      harness,
      'activity',
      replies([], { backup_restore: restored('/home/u/.claude/agents/engineering-sre.md') }),
      { storage: { 'duzoza-agents:activity:v2': JSON.stringify({ v: 2, entries: [...runs, ...journal] }) } }
    );
    const section = page.locator('[data-section="activity"]');
    // A restore journals one more row, in English while English is shown.
    await page.getByRole('button', { name: 'Restore', exact: true }).nth(1).click();
    await page.getByRole('dialog', { name: 'Restore this backup?' }).getByRole('button', { name: 'Restore' }).click();
    await expect
      .poll(() => lines(section))
      .toEqual([
        'Restored SRE → Claude Code',
        'Removed 1 agent · 2 installs, 1 failed',
        'Installed 3 agents',
        'Installed 2 agents, 1 failed',
        'Updated SRE → Claude Code'
      ]);
    const failedTarget = section.locator('.entry').nth(1).locator('.agent.failed');
    expect(await failedTarget.getAttribute('title')).toBe('Not in this catalog');

    await page.keyboard.press('Control+Comma');
    const settings = page.getByRole('dialog', { name: 'Settings' });
    await settings.getByLabel('Language', { exact: true }).selectOption({ label: 'Español' });
    await page.keyboard.press('Escape');
    await expect.poll(() => settings.count()).toBe(0);

    const spanish = [
      'Se restauró SRE en Claude Code',
      'Se quitó 1 agente · 2 instalaciones, 1 con errores',
      'Installed 3 agents',
      'Installed 2 agents, 1 failed',
      'Se actualizó SRE en Claude Code'
    ];
    await expect.poll(() => lines(section)).toEqual(spanish);
    expect(await failedTarget.getAttribute('title')).toBe('No está en este catálogo');
    expect(await section.locator('.entry').nth(1).getByRole('img').getAttribute('title')).toBe(
      'Se quitó 1 agente · 2 instalaciones, 1 con errores\ngone → Codex: No está en este catálogo'
    );
    // The drawer reads the same journal the same way.
    await page.keyboard.press('Control+l');
    const drawer = page.locator('section.drawer');
    await drawer.waitFor();
    expect(await lines(drawer)).toEqual(spanish);
    expect(errors).toEqual([]);
  });
});
