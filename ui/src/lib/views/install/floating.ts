// A Svelte action for the floating boxes of the sections (confirmations, the diff
// view): the box joins the page's layer stack, takes the focus, keeps Tab inside
// itself and answers Escape, but only while no dialog opened after it is open.
import { FOCUSABLE_SELECTOR } from '$lib/components/focus-wrap';
import { openLayer } from '$lib/components/layers';

export interface FloatingOptions {
  onEscape: () => void;
  /** The element focused first; the first focusable one when it matches none. */
  initialFocus?: string;
}

export function floating(box: HTMLElement, options: FloatingOptions) {
  let current = options;
  const layer = openLayer('modal', box);
  const focusable = () =>
    [...box.querySelectorAll<HTMLElement>(FOCUSABLE_SELECTOR)].filter(
      (element) => !(element as HTMLButtonElement).disabled
    );
  const first = (current.initialFocus && box.querySelector<HTMLElement>(current.initialFocus)) || focusable()[0];
  first?.focus();

  const onKeydown = (event: KeyboardEvent) => {
    if (!layer.isTopModal() || event.defaultPrevented) return;
    if (event.key === 'Escape') {
      event.preventDefault();
      current.onEscape();
      return;
    }
    if (event.key !== 'Tab') return;
    const elements = focusable();
    if (elements.length === 0) return;
    const index = elements.indexOf(document.activeElement as HTMLElement);
    if (!event.shiftKey && (index === elements.length - 1 || index === -1)) {
      event.preventDefault();
      elements[0].focus();
    } else if (event.shiftKey && index <= 0) {
      event.preventDefault();
      elements[elements.length - 1].focus();
    }
  };
  window.addEventListener('keydown', onKeydown);
  return {
    update(next: FloatingOptions) {
      current = next;
    },
    destroy() {
      window.removeEventListener('keydown', onKeydown);
      layer.close();
    }
  };
}
