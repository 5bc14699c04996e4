// The keys of a dialog's box, for the frame every dialog is drawn in (Modal.svelte):
// the box joins the page's layer stack, takes the focus, keeps Tab inside itself
// and answers Escape, but only while no dialog opened after it is open.
import { listen, paramAction } from '$lib/components/action';
import { FOCUSABLE_SELECTOR, keepTabInside } from '$lib/components/focus-wrap';
import { LAYER_LEVELS, openLayer } from '$lib/components/layers';

export interface FloatingOptions {
  onEscape: () => void;
  /** The element focused first, by a selector or found in the box; the first focusable one when there is none. */
  initialFocus?: string | ((box: HTMLElement) => HTMLElement | null);
  /** Its stacking level: the floating boxes' by default. */
  level?: number;
}

export function floating(box: HTMLElement, options: FloatingOptions) {
  return paramAction(options, (current) => {
    const layer = openLayer('modal', box, { level: options.level ?? LAYER_LEVELS.floating });
    const initialFocus = current().initialFocus;
    const chosen =
      typeof initialFocus === 'function'
        ? initialFocus(box)
        : initialFocus && box.querySelector<HTMLElement>(initialFocus);
    const first =
      chosen ||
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
