import { beforeEach, describe, expect, it } from 'vitest';
import { toasts } from '$lib/base/toasts.svelte';
import { pressDrags } from './drag';
import { openExternal } from './external';
import { useFakeShell } from './testing';
import type { FakeShell } from './fake';

// Just enough of an element for the walk: tag, attributes, parent.
function el(tagName: string, attributes: Record<string, string> = {}, parent: any = null): Element {
  return {
    tagName,
    parentElement: parent,
    getAttribute: (name: string) => attributes[name] ?? null
  } as unknown as Element;
}

describe('drag region walk', () => {
  const strip = el('HEADER', { 'data-duzoza-drag-region': '' });
  const title = el('SPAN', {}, strip);
  const group = el('DIV', { 'data-duzoza-drag-region': 'false' }, strip);
  const button = el('BUTTON', {}, group);
  const loneButton = el('BUTTON', {}, strip);
  const deep = el('DIV', { 'data-duzoza-drag-region': 'deep' });
  const inDeep = el('SPAN', {}, deep);
  const tabbable = el('DIV', { tabindex: '0' }, strip);

  it.each([
    ['the bare strip', strip, true],
    ['a child of an empty mark', title, false],
    ['a button inside a "false" group', button, false],
    ['a button without a mark', loneButton, false],
    ['anything under a "deep" mark', inDeep, true],
    ['a focusable element', tabbable, false],
    ['an element with no mark above', el('P'), false]
  ])('%s', (_label, element, drags) => {
    expect(pressDrags(element)).toBe(drags);
  });
});

describe('openExternal', () => {
  let fake: FakeShell;
  beforeEach(() => {
    fake = useFakeShell();
    toasts.items.splice(0);
  });

  it('hands http and https addresses to the opener in normalised form', async () => {
    await openExternal('https://Example.org/a b');
    expect(fake.calls).toEqual([
      expect.objectContaining({ name: 'opener.open', args: { url: 'https://example.org/a%20b' } })
    ]);
    expect(toasts.items).toEqual([]);
  });

  it.each([
    ['file:///etc/passwd', 'Refusing to open file: URL'],
    ['mailto:a@b.c', 'Refusing to open mailto: URL'],
    ['not a url', 'Invalid URL']
  ])('refuses %s', async (address, title) => {
    await openExternal(address);
    expect(fake.calls).toEqual([]);
    expect(toasts.items.map((n) => [n.kind, n.title, n.body])).toEqual([['error', title, undefined]]);
  });
});
