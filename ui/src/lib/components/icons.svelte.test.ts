// @vitest-environment jsdom
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { flushSync, mount, unmount, type Component } from 'svelte';
import { describe, expect, it } from 'vitest';
import CircleCheck from '@lucide/svelte/icons/circle-check';
import CircleQuestionMark from '@lucide/svelte/icons/circle-question-mark';
import Code from '@lucide/svelte/icons/code';
import Heart from '@lucide/svelte/icons/heart';
import LoaderCircle from '@lucide/svelte/icons/loader-circle';
import Gamepad2 from '@lucide/svelte/icons/gamepad-2';
import LucideIcon from '../../../node_modules/@lucide/svelte/dist/Icon.svelte';
import { iconData } from '../../../light-icons';

const packageIcon = (name: string) => {
  const file = resolve(`node_modules/@lucide/svelte/dist/icons/${name}.svelte`);
  return iconData(file, readFileSync(file, 'utf8'));
};

// The markup a component draws, with attributes in a fixed order and
// Svelte's anchor comments left out.
function drawn(component: Component<any>, props: Record<string, unknown>): string {
  const target = document.createElement('div');
  const mounted = mount(component, { target, props });
  flushSync();
  const write = (element: Element): string =>
    `<${element.tagName.toLowerCase()} ${[...element.attributes]
      .map((attribute) => `${attribute.name}="${attribute.value}"`)
      .sort()
      .join(' ')}>${[...element.children].map(write).join('')}</${element.tagName.toLowerCase()}>`;
  const markup = [...target.children].map(write).join('');
  unmount(mounted);
  return markup;
}

describe('icons compiled from the package data', () => {
  it.each([
    ['code', Code, {}],
    ['code', Code, { size: 14 }],
    ['heart', Heart, { size: 16, fill: 'currentColor' }],
    ['circle-check', CircleCheck, { size: 16, 'aria-label': 'allowed', role: 'img' }],
    ['loader-circle', LoaderCircle, { size: 14, class: 'spin' }],
    ['loader-circle', LoaderCircle, { size: 12, class: undefined }],
    ['circle-question-mark', CircleQuestionMark, { size: 18, strokeWidth: 1.5, color: 'red' }],
    ['gamepad-2', Gamepad2, { size: 22 }]
  ])('%s draws what the package component draws with %o', (name, component, props) => {
    const ours = drawn(component as Component<any>, props);
    expect(ours).toContain('<svg ');
    expect(ours).toBe(drawn(LucideIcon as Component<any>, { ...props, icon: packageIcon(name) }));
  });

  it('replaces the package component for every icon file', async () => {
    // The package's icon files export their data beside the component; the
    // compiled replacement carries the drawing only.
    const compiled = await import('../../../node_modules/@lucide/svelte/dist/icons/code.svelte');
    expect(Object.keys(compiled)).toEqual(['default']);
  });

  it('follows a prop that changes after mount', () => {
    const target = document.createElement('div');
    const props = $state({ size: 14, class: 'spin' as string | undefined });
    const mounted = mount(LoaderCircle, { target, props });
    flushSync();
    props.size = 20;
    props.class = undefined;
    flushSync();
    const svg = target.querySelector('svg')!;
    expect(svg.getAttribute('width')).toBe('20');
    expect(svg.getAttribute('class')).toBe('lucide lucide-loader-circle lucide-loader-2 lucide-icon');
    unmount(mounted);
  });
});
