// A Svelte action for a menu and the button that opens it: while it is open, a click
// anywhere outside the element or the Escape key closes it.
export interface OutsideClose {
  open: boolean;
  close: () => void;
}

export function outsideClose(node: HTMLElement, params: OutsideClose) {
  let current = params;
  const onClick = (event: MouseEvent) => {
    if (current.open && !node.contains(event.target as Node)) current.close();
  };
  const onKey = (event: KeyboardEvent) => {
    if (current.open && event.key === 'Escape') current.close();
  };
  document.addEventListener('click', onClick);
  window.addEventListener('keydown', onKey);
  return {
    update(next: OutsideClose) {
      current = next;
    },
    destroy() {
      document.removeEventListener('click', onClick);
      window.removeEventListener('keydown', onKey);
    }
  };
}
