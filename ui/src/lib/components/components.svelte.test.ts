// @vitest-environment jsdom
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import Button from './Button.svelte';
import ResizeHandle from './ResizeHandle.svelte';
import ConfirmHarness from './fixtures/ConfirmHarness.svelte';
import FieldHarness from './fixtures/FieldHarness.svelte';
import BoxHarness from './fixtures/BoxHarness.svelte';
import ModalHarness from './fixtures/ModalHarness.svelte';
import NestedHarness from './fixtures/NestedHarness.svelte';

let mounted: Record<string, unknown> | null = null;
function render(component: any, props: Record<string, unknown>) {
  mounted = mount(component, { target: document.body, props });
  flushSync();
}
afterEach(() => {
  if (mounted) unmount(mounted);
  mounted = null;
  document.body.innerHTML = '';
});

const key = (k: string, init: KeyboardEventInit = {}) => {
  const event = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...init });
  (document.activeElement ?? window).dispatchEvent(event);
  flushSync();
  return event;
};
const button = (name: string) =>
  [...document.querySelectorAll('button')].find(
    (b) => (b.getAttribute('aria-label') ?? b.textContent?.trim()) === name
  )!;

describe('Modal and ConfirmDialog', () => {
  it('opens a confirmation with the focus on cancel, and Escape cancels', () => {
    const onCancel = vi.fn();
    const onConfirm = vi.fn();
    render(ConfirmHarness, { onCancel, onConfirm });
    expect(document.activeElement?.textContent?.trim()).toBe('Cancel');
    key('Escape');
    expect(onCancel).toHaveBeenCalledTimes(1);
    expect(onConfirm).not.toHaveBeenCalled();
  });

  it('focuses the first field of the body for "first"', () => {
    render(ModalHarness, { defaultFocus: 'first', withField: true, onClose: vi.fn() });
    expect(document.activeElement?.getAttribute('aria-label')).toBe('Name');
  });

  it('ignores Escape and the dimming layer, and has no close button, when not dismissible', () => {
    const onClose = vi.fn();
    render(ModalHarness, { dismissible: false, onClose });
    key('Escape');
    (document.querySelector('.dim') as HTMLElement).click();
    expect(onClose).not.toHaveBeenCalled();
    expect(button('Close')).toBeUndefined();
  });

  it('lets only the topmost dialog answer Escape', () => {
    const onClose = vi.fn();
    const onCancel = vi.fn();
    render(NestedHarness, { onClose, onCancel });
    key('Escape');
    expect(onCancel).toHaveBeenCalledTimes(1);
    expect(onClose).not.toHaveBeenCalled();
  });

  it('keeps Tab inside the dialog', () => {
    render(ModalHarness, { onClose: vi.fn() });
    const focusable = [...document.querySelectorAll<HTMLElement>('[role=dialog] button')];
    focusable.at(-1)!.focus();
    expect(key('Tab').defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(focusable[0]);
    expect(key('Tab', { shiftKey: true }).defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(focusable.at(-1));
  });
});

describe("a view's own box in the frame", () => {
  it('takes the roles, the name and the first focus, and closes by Escape and by the dim', () => {
    const onClose = vi.fn();
    render(BoxHarness, { onClose });
    const box = document.querySelector('.own-box')!;
    expect([box.getAttribute('role'), box.getAttribute('aria-modal'), box.getAttribute('aria-label')]).toEqual([
      'alertdialog',
      'true',
      'Own box'
    ]);
    expect(document.activeElement?.textContent).toBe('Second');
    expect(key('Escape').defaultPrevented).toBe(true);
    (document.querySelector('.dim') as HTMLElement).click();
    expect(onClose).toHaveBeenCalledTimes(2);
    // Plain, the dim is no control; Tab stays in the box.
    expect(document.querySelector('.dim')!.tagName).toBe('DIV');
    expect(key('Tab').defaultPrevented).toBe(true);
    expect(document.activeElement?.textContent).toBe('First');
  });

  it('draws a named dim as a button out of the Tab order, and holds still when not dismissible', () => {
    const onClose = vi.fn();
    render(BoxHarness, { onClose, dimLabel: 'Close it', dismissible: false });
    const dim = button('Close it');
    expect(dim.getAttribute('tabindex')).toBe('-1');
    dim.click();
    key('Escape');
    expect(onClose).not.toHaveBeenCalled();
  });
});

describe('TextField and Button', () => {
  it('shows the clear button only with text, and clearing reports the empty text', () => {
    const onInput = vi.fn();
    render(FieldHarness, { onInput });
    expect(button('Clear')).toBeUndefined();
    // The trailing content holds the place the clear button takes while there is text.
    const hint = () => document.querySelector('.hint');
    expect(hint()).not.toBeNull();
    const input = document.querySelector('input')!;
    input.value = 'abc';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    expect(onInput).toHaveBeenLastCalledWith('abc');
    expect(hint()).toBeNull();
    button('Clear').click();
    flushSync();
    expect(onInput).toHaveBeenLastCalledWith('');
    expect(input.value).toBe('');
    expect(button('Clear')).toBeUndefined();
    expect(hint()).not.toBeNull();
  });

  it('ignores clicks while loading', () => {
    const onclick = vi.fn();
    render(FieldHarness, { onInput: vi.fn(), loading: true, onclick });
    const go = [...document.querySelectorAll('button')].find((b) => b.textContent?.includes('Go'))!;
    expect(go.disabled).toBe(true);
    expect(go.getAttribute('aria-busy')).toBe('true');
    go.click();
    expect(onclick).not.toHaveBeenCalled();
  });
});

describe('Button looks', () => {
  const classesOf = (element: Element) => [...element.classList].filter((name) => !name.startsWith('svelte-'));

  // A toolbar look takes only its recipe's classes: the filled looks' size and
  // colour rules must never reach it.
  it.each([
    [{}, ['button', 'secondary', 'md']],
    [{ variant: 'danger', size: 'sm' }, ['button', 'danger', 'sm']],
    [{ variant: 'outline' }, ['outline-action']],
    [
      { variant: 'outline', size: 'sm', iconOnly: true, destructive: true, class: 'rescan' },
      ['outline-action', 'small', 'icon-only', 'destructive', 'rescan']
    ],
    [{ variant: 'outline-primary', size: 'sm' }, ['outline-action', 'primary', 'small']],
    [{ variant: 'outline-danger' }, ['outline-action', 'danger']],
    [{ variant: 'tool', size: 'sm' }, ['tool-action']],
    [{ variant: 'tool-danger' }, ['tool-action', 'danger']],
    [{ variant: 'link', class: 'inline' }, ['link-button', 'inline']],
    [{ variant: 'close' }, ['close-button']],
    [{ variant: 'settings-primary' }, ['settings-button', 'primary']],
    [{ variant: 'settings-danger', size: 'sm' }, ['settings-button', 'danger']]
  ])('%o draws the classes %o', (props, classes) => {
    render(Button, { ariaLabel: 'Act', ...props });
    expect(classesOf(button('Act'))).toEqual(classes);
  });

  it('passes other attributes on and is never a submit button by default', () => {
    const onclick = vi.fn();
    render(Button, { variant: 'outline', 'aria-label': 'Menu', 'aria-expanded': true, title: 'More', onclick });
    const menu = button('Menu');
    expect(menu.getAttribute('aria-expanded')).toBe('true');
    expect(menu.title).toBe('More');
    expect(menu.type).toBe('button');
    menu.click();
    expect(onclick).toHaveBeenCalledOnce();
  });

  it('opens and closes its menu when it has one, unless the view handles the press', () => {
    const props = $state({ menuOpen: false });
    render(Button, {
      ariaLabel: 'Divisions',
      get menuOpen() {
        return props.menuOpen;
      },
      set menuOpen(open: boolean) {
        props.menuOpen = open;
      }
    });
    const menu = button('Divisions');
    expect([menu.getAttribute('aria-haspopup'), menu.getAttribute('aria-expanded')]).toEqual(['menu', 'false']);
    menu.click();
    flushSync();
    expect([props.menuOpen, menu.getAttribute('aria-expanded')]).toEqual([true, 'true']);
    menu.click();
    flushSync();
    expect(props.menuOpen).toBe(false);

    unmount(mounted!);
    const onclick = vi.fn();
    render(Button, { ariaLabel: 'Own', menuOpen: false, onclick });
    button('Own').click();
    flushSync();
    expect(onclick).toHaveBeenCalledOnce();
    expect(button('Own').getAttribute('aria-expanded')).toBe('false');

    unmount(mounted!);
    render(Button, { ariaLabel: 'Plain' });
    expect(button('Plain').hasAttribute('aria-haspopup')).toBe(false);
  });
});

describe('ResizeHandle', () => {
  it('widens a left-hand pane with ArrowLeft, jumps to the ends and restores the default', () => {
    const commits: number[] = [];
    const props = $state({ width: 300 });
    render(ResizeHandle, {
      get width() {
        return props.width;
      },
      min: 200,
      max: 420,
      defaultWidth: 250,
      direction: 'left',
      onChange: (w: number) => (props.width = w),
      onCommit: (w: number) => commits.push(w)
    });
    const handle = document.querySelector<HTMLElement>('[role=separator]')!;
    handle.focus();
    key('ArrowLeft');
    key('ArrowLeft', { shiftKey: true });
    key('ArrowRight');
    key('End');
    key('Home');
    handle.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    flushSync();
    expect(commits).toEqual([308, 340, 332, 420, 200, 250]);
    expect(handle.getAttribute('aria-valuenow')).toBe('250');
  });
});
