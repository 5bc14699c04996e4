// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { outsideClose } from './outside';

afterEach(() => {
  document.body.innerHTML = '';
});

function menu(open: boolean) {
  const node = document.createElement('div');
  const inside = document.createElement('button');
  const outside = document.createElement('button');
  node.append(inside);
  document.body.append(node, outside);
  const close = vi.fn();
  const action = outsideClose(node, { open, close });
  return { inside, outside, close, action };
}

const escape = () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));

describe('outsideClose', () => {
  it.each([
    ['a click outside', (m: ReturnType<typeof menu>) => m.outside.click(), 1],
    ['Escape', () => escape(), 1],
    ['a click inside', (m: ReturnType<typeof menu>) => m.inside.click(), 0],
    ['another key', () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a' })), 0]
  ])('closes an open menu on %s only when it must', (_, act, closes) => {
    const m = menu(true);
    act(m);
    expect(m.close).toHaveBeenCalledTimes(closes);
    m.action.destroy();
  });

  it('follows the state it was last given and stops listening once removed', () => {
    const m = menu(false);
    m.outside.click();
    escape();
    expect(m.close).not.toHaveBeenCalled();

    const later = vi.fn();
    m.action.update({ open: true, close: later });
    m.outside.click();
    expect(later).toHaveBeenCalledTimes(1);

    m.action.destroy();
    m.outside.click();
    escape();
    expect(later).toHaveBeenCalledTimes(1);
    expect(m.close).not.toHaveBeenCalled();
  });
});
