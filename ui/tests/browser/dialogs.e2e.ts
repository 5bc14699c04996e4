// Every dialog holds the page: a press beside it, on the sidebar or on the section,
// closes the dialog (all of these may be closed) and never reaches what lies under
// it; the section stays the one it was.
import type { Locator, Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { activityEntry } from '../fixtures/records';
import { divisionButton, fileHarness } from './harness';
import { PROJECT, agentfileOf, chooseRestoreFile, openSection, replies, row } from './workspace-fixture';

const harness = fileHarness();

const now = new Date().toISOString();
const BACKUP = '/home/u/.local/share/app/backups/engineering-sre.md.2025-06-01T12-00-00.250+00-00.bak';
const journal = {
  v: 2,
  entries: [
    activityEntry({
      id: '1',
      ts: now,
      backups: [{ path: BACKUP, slug: 'engineering-sre', tool: 'claudeCode', projectPath: null }]
    })
  ]
};
const agentfile = agentfileOf([{ slug: 'engineering-sre', tool: 'claudeCode', projectPath: null }]);
const installed = [
  row({ slug: 'engineering-sre', projectPath: PROJECT, state: 'modified' }),
  row({ slug: 'engineering-sre' }),
  row({ slug: 'testing-api-tester' })
];

const title = (page: Page) => page.locator('.titlebar .title').textContent();
const nav = (page: Page) => page.getByRole('navigation', { name: 'Primary navigation' });

const openSite = (page: Page) => page.getByRole('button', { name: /site/ }).first().click();

/** Opens the group of the project's roster that holds the SRE. */
async function openProject(page: Page) {
  await openSite(page);
  await page.getByRole('button', { name: /Engineering/ }).click();
}

interface Case {
  name: string;
  section: 'projects' | 'teams' | 'activity' | 'agents';
  open: (page: Page) => Promise<Locator>;
}

/** Opens a dialog: after `before`, presses the button named `button`; the dialog is the one named `dialog`. */
const opensWith =
  (button: string | { name: string; exact: boolean }, dialog: string, before?: (page: Page) => Promise<void>) =>
  async (page: Page) => {
    await before?.(page);
    await page.getByRole('button', typeof button === 'string' ? { name: button } : button).click();
    return page.getByRole('dialog', { name: dialog });
  };

const openMatrix = opensWith('Deploy division…', 'Install Engineering division', (page) =>
  divisionButton(page).click()
);

const cases: Case[] = [
  { name: 'the install matrix', section: 'agents', open: openMatrix },
  {
    name: 'the uninstall confirmation',
    section: 'agents',
    open: async (page) => {
      await divisionButton(page).click();
      await page.getByRole('button', { name: 'Select', exact: true }).click();
      await page.getByLabel('Select SRE', { exact: true }).check();
      await page.getByRole('button', { name: /With selected/ }).click();
      await page.getByRole('menuitem', { name: /^Uninstall/ }).click();
      return page.getByRole('alertdialog');
    }
  },
  { name: 'the deploy dialog', section: 'projects', open: opensWith('Deploy…', 'Deploy into site', openSite) },
  {
    name: 'the remove-project question',
    section: 'projects',
    open: opensWith('Remove project', 'Remove “site”?', openSite)
  },
  {
    name: 'the replace question',
    section: 'projects',
    open: opensWith('Update from catalog', 'Replace 1 changed file?', openProject)
  },
  { name: 'the diff view', section: 'projects', open: opensWith('See what differs', 'SRE diff', openProject) },
  {
    name: 'the restore summary',
    section: 'teams',
    open: async (page) => {
      await chooseRestoreFile(page, agentfile);
      return page.getByRole('dialog', { name: 'Restore from Agentfile' });
    }
  },
  { name: 'the save-as-team dialog', section: 'teams', open: opensWith('Save as team…', 'Save as team') },
  {
    name: 'the restore question',
    section: 'activity',
    open: opensWith({ name: 'Restore', exact: true }, 'Restore this backup?')
  },
  { name: 'the Playbook', section: 'activity', open: opensWith('Open the Playbook', 'The Playbook') }
];

async function openOn(section: Case['section']) {
  const script = replies(installed, { agent_diff: { hold: true } });
  const storage = {
    'duzoza-agents:projects:v1': JSON.stringify([PROJECT]),
    'duzoza-agents:activity:v2': JSON.stringify(journal)
  };
  if (section === 'agents') {
    const opened = await openSection(harness, 'teams', script, { storage });
    await opened.page.getByRole('button', { name: /^Agents/ }).click();
    await expect.poll(() => title(opened.page)).toBe('Agents');
    return opened.page;
  }
  return (await openSection(harness, section, script, { storage })).page;
}

/** The middle of an element, where a press on it lands. */
async function middle(locator: Locator): Promise<{ x: number; y: number }> {
  const box = (await locator.boundingBox())!;
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

describe('a press beside a dialog', () => {
  const WIDTH = 1400;
  const HEIGHT = 800;
  // The sidebar's Tools item, and the window's lower right corner, over the section.
  const places = [
    { where: 'on the sidebar', point: async (page: Page) => middle(nav(page).getByRole('button', { name: /^Tools/ })) },
    { where: 'beside the box', point: async () => ({ x: WIDTH - 5, y: HEIGHT - 5 }) }
  ];

  it.each(cases)('closes $name and leaves the page as it was', async ({ section, open }) => {
    for (const { where, point } of places) {
      const page = await openOn(section);
      await page.setViewportSize({ width: WIDTH, height: HEIGHT });
      const before = await title(page);
      const at = await point(page);
      const dialog = await open(page);
      await dialog.waitFor();
      const box = (await dialog.boundingBox())!;
      const outside = at.x < box.x || at.x > box.x + box.width || at.y < box.y || at.y > box.y + box.height;
      expect(outside, where).toBe(true);
      await page.mouse.click(at.x, at.y);
      await expect.poll(() => dialog.count(), { message: where }).toBe(0);
      expect(await title(page), where).toBe(before);
    }
  });

  it('closes a question opened over the install matrix alone, whose dim covers the window', async () => {
    const page = await openOn('agents');
    await page.setViewportSize({ width: 1000, height: 700 });
    const matrix = await openMatrix(page);
    await matrix.waitFor();
    // The dim under the matrix is the window's, not the box's size.
    const dim = await page.evaluate(() => {
      const element = document.querySelector('.dim-layer')!.getBoundingClientRect();
      return [element.width, element.height];
    });
    expect(dim).toEqual([1000, 700]);
    const hit = await page.evaluate(() => document.elementFromPoint(20, 300)?.classList.contains('dim-layer'));
    expect(hit).toBe(true);
  });
});
