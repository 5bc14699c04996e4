// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from 'vitest';
import { settle, useFakeShell } from '$lib/bridge/testing';
import type { FakeShell } from '$lib/bridge/fake';
import { toasts } from '$lib/base/toasts.svelte';
import { renderMarkdown } from './markdown';
import { markdownLinks } from './markdown-links';

let fake: FakeShell;
beforeEach(() => {
  fake = useFakeShell();
  toasts.items.splice(0);
  document.body.innerHTML = '';
});

function click(href: string): MouseEvent {
  const container = document.createElement('div');
  container.innerHTML = renderMarkdown(`see [the **link**](${href})`);
  document.body.append(container);
  const action = markdownLinks(container);
  const event = new MouseEvent('click', { bubbles: true, cancelable: true });
  container.querySelector('strong')!.dispatchEvent(event);
  action.destroy();
  return event;
}

describe('links in rendered Markdown', () => {
  it.each([
    ['https://example.org/a', [['opener.open', { url: 'https://example.org/a' }]], []],
    ['mailto:a@b.c', [], ['Refusing to open mailto: URL']],
    ['#section', [], []],
    ['/guide', [], []]
  ])('%s: never navigates the page', async (href, calls, notices) => {
    const event = click(href);
    await settle();
    expect(event.defaultPrevented).toBe(true);
    expect(fake.calls.map((c) => [c.name, c.args])).toEqual(calls);
    expect(toasts.items.map((n) => n.title)).toEqual(notices);
  });
});
