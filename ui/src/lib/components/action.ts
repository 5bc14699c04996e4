// The frame the listening actions share: the handlers read the parameters the
// element was last given, and the element's removal undoes what `start` set up
// (its listeners, a layer).
export function paramAction<P>(params: P, start: (current: () => P) => () => void) {
  let current = params;
  const stop = start(() => current);
  return {
    update(next: P) {
      current = next;
    },
    destroy: stop
  };
}

/** Adds one listener and answers the operation that removes it again. */
export function listen<K extends keyof HTMLElementEventMap>(
  target: EventTarget,
  type: K,
  handler: (event: HTMLElementEventMap[K]) => void
): () => void {
  const listener = handler as EventListener;
  target.addEventListener(type, listener);
  return () => target.removeEventListener(type, listener);
}
