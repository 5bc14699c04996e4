// An overlay's place in the page's layer stack: held while `target` answers the
// overlay's element (the overlay is open and in the page), given up when it answers
// null. The answer tells the overlay's key handlers whether it is the top layer.
import { HeldLayer, type LayerKind } from '$lib/components/layers';

export function layerWhileOpen(kind: LayerKind, level: number, target: () => HTMLElement | null): HeldLayer {
  const layer = new HeldLayer();
  $effect(() => {
    const element = target();
    if (!element) return;
    return layer.hold(kind, element, { level });
  });
  return layer;
}
