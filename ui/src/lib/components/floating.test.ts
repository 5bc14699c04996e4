// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { floating } from './floating';

const opened = new Set<() => void>();
afterEach(() => {
  for (const close of opened) close();
  opened.clear();
  document.body.innerHTML = '';
});

/** A box of buttons named by `labels` (a trailing "!" makes one disabled), after a title-bar button. */
function open(labels: string[], initialFocus?: string) {
  document.body.insertAdjacentHTML('beforeend', '<button>title bar</button>');
  const box = document.createElement('div');
  for (const label of labels) {
    const button = document.createElement('button');
    button.textContent = label.replace(/!$/, '');
    button.disabled = label.endsWith('!');
    box.append(button);
  }
  document.body.append(box);
  const onEscape = vi.fn();
  const action = floating(box, { onEscape, initialFocus });
  const close = () => {
    opened.delete(close);
    action.destroy();
  };
  opened.add(close);
  return { onEscape, close };
}

const byText = (text: string) => [...document.querySelectorAll('button')].find((b) => b.textContent === text)!;
const focused = () => document.activeElement?.textContent;
function press(key: string, shiftKey = false) {
  const event = new KeyboardEvent('keydown', { key, shiftKey, bubbles: true, cancelable: true });
  (document.activeElement ?? document.body).dispatchEvent(event);
  return event;
}

describe('floating boxes', () => {
  it.each([
    { labels: ['a', 'b'], initialFocus: 'button:nth-child(2)', first: 'b' },
    { labels: ['a', 'b'], initialFocus: '.missing', first: 'a' },
    { labels: ['a!', 'b'], initialFocus: undefined, first: 'b' }
  ])('focuses $first first in $labels', ({ labels, initialFocus, first }) => {
    open(labels, initialFocus);
    expect(focused()).toBe(first);
  });

  it.each([
    { from: 'c', shift: false, to: 'a', wrapped: true },
    { from: 'a', shift: true, to: 'c', wrapped: true },
    { from: 'title bar', shift: false, to: 'a', wrapped: true },
    { from: 'title bar', shift: true, to: 'a', wrapped: true },
    { from: 'a', shift: false, to: 'a', wrapped: false }
  ])('Tab (shift: $shift) from $from lands on $to, skipping a disabled end', ({ from, shift, to, wrapped }) => {
    open(['a', 'b', 'c', 'd!']);
    byText(from).focus();
    expect(press('Tab', shift).defaultPrevented).toBe(wrapped);
    // An unprevented Tab is the browser's to move; only a wrap moves the focus here.
    expect(focused()).toBe(to);
  });

  it('answers Escape and Tab only in the box opened last, and in none once closed', () => {
    const under = open(['under']);
    const over = open(['over']);
    press('Escape');
    expect(over.onEscape).toHaveBeenCalledTimes(1);
    expect(under.onEscape).not.toHaveBeenCalled();

    over.close();
    byText('title bar').focus();
    expect(press('Tab').defaultPrevented).toBe(true);
    expect(focused()).toBe('under');
    press('Escape');
    expect(under.onEscape).toHaveBeenCalledTimes(1);

    under.close();
    expect(press('Escape').defaultPrevented).toBe(false);
    expect(over.onEscape).toHaveBeenCalledTimes(1);
  });
});
