// A Svelte action for a menu and the button that opens it: while it is open, a click
// anywhere outside the element or the Escape key closes it.
import { listen, paramAction } from '$lib/components/action';

export interface OutsideClose {
  open: boolean;
  close: () => void;
}

export function outsideClose(node: HTMLElement, params: OutsideClose) {
  return paramAction(params, (current) => {
    const stopClicks = listen(document, 'click', (event) => {
      if (current().open && !node.contains(event.target as Node)) current().close();
    });
    const stopKeys = listen(window, 'keydown', (event) => {
      if (current().open && event.key === 'Escape') current().close();
    });
    return () => {
      stopClicks();
      stopKeys();
    };
  });
}
