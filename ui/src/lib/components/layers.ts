// The floating layers open right now. Each has a stacking level (its z-index in
// the style sheet); the topmost one, the highest level and among equals the one
// opened last (or nested deepest), is the only one that answers Escape and
// traps Tab, so one Escape closes one layer: the sign-in dialog over the
// settings pane closes alone. A layer that closes gives the focus back to the
// control that had it when the layer opened, when the focus was left nowhere or
// inside the closed layer. The frame uses the list to leave the focus alone
// while any layer is open.

export type LayerKind = 'modal' | 'overlay';

/** The levels of the style sheet's --layer-* panels, the ones that take keys. */
export const LAYER_LEVELS = {
  detailPane: 41,
  modal: 51,
  floating: 89,
  firstRun: 90,
  settings: 91,
  confirm: 93,
  signin: 96,
  playbook: 98,
  palette: 99,
  about: 200
} as const;

export interface LayerOptions {
  /** Its stacking level; the modal level when left out. */
  level?: number;
}

export interface LayerHandle {
  /** True while no layer drawn above this one is open. */
  isTop(): boolean;
  close(): void;
}

interface Layer {
  kind: LayerKind;
  element: Element | null;
  level: number;
  opener: HTMLElement | null;
}

const open: Layer[] = [];

/**
 * How high a layer is drawn: its level, and above any open layer it is nested in
 * (a box inside another is drawn over it whatever its own level).
 */
function rank(layer: Layer): number {
  let level = layer.level;
  for (const other of open) {
    if (other !== layer && other.element && layer.element && other.element !== layer.element) {
      if (other.element.contains(layer.element)) level = Math.max(level, rank(other) + 0.5);
    }
  }
  return level;
}

/** The layer that answers keys: the highest, and among equals the one opened last. */
function top(): Layer | undefined {
  let best: Layer | undefined;
  let bestRank = -Infinity;
  for (const layer of open) {
    const at = rank(layer);
    if (at >= bestRank) {
      best = layer;
      bestRank = at;
    }
  }
  return best;
}

// The control focused last: a button that a click disables (Sign in) loses the
// focus before the layer it opens is drawn, and is still the one to come back to.
let lastFocused: HTMLElement | null = null;
if (typeof document !== 'undefined') {
  document.addEventListener('focusin', (event) => {
    if (event.target instanceof HTMLElement) lastFocused = event.target;
  });
}

function focusedElement(): HTMLElement | null {
  if (typeof document === 'undefined') return null;
  const active = document.activeElement;
  return active instanceof HTMLElement && active !== document.body ? active : null;
}

/** Gives the focus back to the opener when nothing else took it meanwhile. */
function restoreFocus(layer: Layer) {
  const opener = layer.opener;
  if (!opener || !opener.isConnected) return;
  const now = focusedElement();
  const lost = now === null || !now.isConnected || (layer.element?.contains(now) ?? false);
  if (!lost) return;
  // A layer still open above the opener keeps the focus for itself.
  const holder = top();
  if (holder?.element && !holder.element.contains(opener)) return;
  opener.focus();
}

export function openLayer(kind: LayerKind, element: Element | null = null, options: LayerOptions = {}): LayerHandle {
  const opener = focusedElement() ?? (lastFocused?.isConnected ? lastFocused : null);
  const entry: Layer = {
    kind,
    element,
    level: options.level ?? LAYER_LEVELS.modal,
    opener: opener && !(element?.contains(opener) ?? false) ? opener : null
  };
  open.push(entry);
  return {
    isTop: () => top() === entry,
    close: () => {
      const index = open.indexOf(entry);
      if (index < 0) return;
      open.splice(index, 1);
      // After the closing layer's elements have left the page.
      queueMicrotask(() => restoreFocus(entry));
    }
  };
}

export function anyLayerOpen(): boolean {
  return open.length > 0;
}

/**
 * The layer of a view that opens and closes (a pane, a dialog): `hold` opens it
 * and answers the function that closes it, for an effect to return; `isTop` is
 * false while none is held.
 */
export class HeldLayer {
  #handle: LayerHandle | null = null;

  hold(kind: LayerKind, element: Element | null, options: LayerOptions = {}): () => void {
    const handle = openLayer(kind, element, options);
    this.#handle = handle;
    return () => {
      handle.close();
      if (this.#handle === handle) this.#handle = null;
    };
  }

  isTop(): boolean {
    return this.#handle?.isTop() ?? false;
  }
}
