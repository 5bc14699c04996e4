// A Svelte action for the floating boxes of the sections (confirmations, the diff
// view): the box joins the page's layer stack, takes the focus, keeps Tab inside
// itself and answers Escape, but only while no dialog opened after it is open.
import { listen, paramAction } from '$lib/components/action';
import { FOCUSABLE_SELECTOR, keepTabInside } from '$lib/components/focus-wrap';
import { LAYER_LEVELS, openLayer } from '$lib/components/layers';

export interface FloatingOptions {
  onEscape: () => void;
  /** The element focused first; the first focusable one when it matches none. */
  initialFocus?: string;
  /** Its stacking level: the floating boxes' by default. */
  level?: number;
}

export function floating(box: HTMLElement, options: FloatingOptions) {
  return paramAction(options, (current) => {
    const layer = openLayer('modal', box, { level: options.level ?? LAYER_LEVELS.floating });
    const initialFocus = current().initialFocus;
    const first =
      (initialFocus && box.querySelector<HTMLElement>(initialFocus)) ||
      [...box.querySelectorAll<HTMLElement>(FOCUSABLE_SELECTOR)].find((element) => !element.matches(':disabled'));
    first?.focus();

    const stopKeys = listen(window, 'keydown', (event) => {
      if (!layer.isTop() || event.defaultPrevented) return;
      if (event.key === 'Escape') {
        event.preventDefault();
        current().onEscape();
        return;
      }
      // The title bar above the box stays usable: a Tab from there comes back in.
      keepTabInside(event, box, true);
    });
    return () => {
      stopKeys();
      layer.close();
    };
  });
}
