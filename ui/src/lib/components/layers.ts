// The floating layers open right now, in the order they opened. Modal dialogs use
// it so that only the topmost one answers Escape and traps Tab (a confirmation over
// a dialog closes alone); the frame uses it to leave the focus alone while any
// layer is open. The settings pane, About and the sign-in dialog listen for Escape
// themselves as well, so one Escape closes all three.

export type LayerKind = 'modal' | 'overlay';

export interface LayerHandle {
  /** True while no modal dialog opened after this one is still open. */
  isTopModal(): boolean;
  close(): void;
}

interface Layer {
  kind: LayerKind;
  element: Element | null;
}

const open: Layer[] = [];

/** The dialog that answers keys: the last opened one that holds no other open dialog. */
function topModal(): Layer | undefined {
  const modals = open.filter((layer) => layer.kind === 'modal');
  // A dialog nested in another is drawn above it, even when both opened in one go
  // (the inner one registers first).
  return modals
    .filter((layer) => !modals.some((other) => other !== layer && layer.element?.contains(other.element)))
    .at(-1);
}

export function openLayer(kind: LayerKind, element: Element | null = null): LayerHandle {
  const entry = { kind, element };
  open.push(entry);
  return {
    isTopModal: () => topModal() === entry,
    close: () => {
      const index = open.indexOf(entry);
      if (index >= 0) open.splice(index, 1);
    }
  };
}

export function anyLayerOpen(): boolean {
  return open.length > 0;
}
