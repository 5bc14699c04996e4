// The floating layers open right now. Each has a stacking level (its z-index in
// the style sheet); the topmost one, the highest level and among equals the one
// opened last (or nested deepest), is the only one that answers Escape and
// traps Tab, so one Escape closes one layer: the sign-in dialog over the
// settings pane closes alone. A layer that closes gives the focus back to the
// control that had it when the layer opened, when the focus was left nowhere or
// inside the closed layer. That control may be gone by then: an item of a menu
// that closed gives way to the menu's button, and a control inside another
// layer that closed first (the palette that opened the Playbook) to what that
// layer would have given the focus to. A control that is disabled at that
// moment (its action still runs, or failed) takes the focus once it is enabled
// again. The frame uses the list to leave the focus alone while any layer is
// open.

import { FOCUSABLE_SELECTOR } from './focus-wrap';

export type LayerKind = 'modal' | 'overlay';

/** The levels of the style sheet's --layer-* panels, the ones that take keys (layers.test.ts holds the two equal). */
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
  /** Where the focus goes back to, best first: the control, then what stands in for it. */
  openers: HTMLElement[];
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

/** The focused control and what stands in for it: for an item of a menu, the menu's button. */
function withStandIns(control: HTMLElement): HTMLElement[] {
  const menu = control.closest('[role="menu"], [role="listbox"]');
  const button = menu?.parentElement?.querySelector<HTMLElement>('[aria-haspopup][aria-expanded="true"]');
  return button && button !== control ? [control, button] : [control];
}

// The control focused last: a button that a click disables (Sign in) loses the
// focus before the layer it opens is drawn, and is still the one to come back to;
// so is a menu's item, whose menu closes before the layer opens.
// A press on a control counts too: WebKit does not focus a button that is clicked.
let lastFocused: HTMLElement[] = [];
if (typeof document !== 'undefined') {
  document.addEventListener('focusin', (event) => {
    if (event.target instanceof HTMLElement) lastFocused = withStandIns(event.target);
  });
  document.addEventListener(
    'pointerdown',
    (event) => {
      const control = event.target instanceof Element ? event.target.closest<HTMLElement>(FOCUSABLE_SELECTOR) : null;
      if (control) lastFocused = withStandIns(control);
    },
    true
  );
}

function focusedElement(): HTMLElement | null {
  if (typeof document === 'undefined') return null;
  const active = document.activeElement;
  return active instanceof HTMLElement && active !== document.body ? active : null;
}

/** Nothing has the focus, or what had it has gone with the layer. */
function focusLost(layer: Layer): boolean {
  const now = focusedElement();
  return now === null || !now.isConnected || (layer.element?.contains(now) ?? false);
}

const isDisabled = (control: HTMLElement) => control.matches(':disabled');

/** A disabled control takes the focus once enabled, unless the user went elsewhere meanwhile. */
function focusWhenEnabled(control: HTMLElement, layer: Layer) {
  const observer = new MutationObserver(() => {
    if (!control.isConnected || !focusLost(layer)) observer.disconnect();
    else if (!isDisabled(control)) {
      observer.disconnect();
      control.focus();
    }
  });
  observer.observe(control, { attributes: true, attributeFilter: ['disabled'] });
  // Given up with the first focus elsewhere.
  document.addEventListener('focusin', () => observer.disconnect(), { once: true });
}

/** Gives the focus back to the opener when nothing else took it meanwhile. */
function restoreFocus(layer: Layer) {
  const opener = layer.openers.find((control) => control.isConnected);
  if (!opener || !focusLost(layer)) return;
  // A layer still open above the opener keeps the focus for itself, and gives it
  // back here when it closes, should what opened it be gone by then.
  const holder = top();
  if (holder?.element && !holder.element.contains(opener)) {
    holder.openers = [...holder.openers, ...layer.openers];
    return;
  }
  if (isDisabled(opener)) focusWhenEnabled(opener, layer);
  else opener.focus();
}

export function openLayer(kind: LayerKind, element: Element | null = null, options: LayerOptions = {}): LayerHandle {
  const focused = focusedElement();
  const candidates = focused ? withStandIns(focused) : lastFocused.filter((control) => control.isConnected);
  const entry: Layer = {
    kind,
    element,
    level: options.level ?? LAYER_LEVELS.modal,
    openers: candidates.filter((control) => !(element?.contains(control) ?? false))
  };
  open.push(entry);
  return {
    isTop: () => top() === entry,
    close: () => {
      const index = open.indexOf(entry);
      if (index < 0) return;
      open.splice(index, 1);
      // Layers opened from inside this one fall back to where it would give the focus.
      for (const other of open) {
        if (entry.element && other.openers.some((control) => entry.element!.contains(control)))
          other.openers = [...other.openers, ...entry.openers];
      }
      // After the closing layer's elements have left the page.
      queueMicrotask(() => restoreFocus(entry));
    }
  };
}

export function anyLayerOpen(): boolean {
  return open.length > 0;
}
