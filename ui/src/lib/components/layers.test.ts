// @vitest-environment jsdom
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { LAYER_LEVELS, openLayer, type LayerHandle } from './layers';

const handles: LayerHandle[] = [];
afterEach(() => {
  for (const handle of handles.splice(0)) handle.close();
  document.body.innerHTML = '';
});

function box(parent: Element = document.body): HTMLElement {
  const element = document.createElement('div');
  element.append(document.createElement('button'));
  parent.append(element);
  return element;
}

const settle = () => new Promise<void>((resolve) => queueMicrotask(resolve));

/** Opens a modal layer over a new box, takes the focus into it, then closes it as a dialog does: the box leaves first. */
async function openAndCloseWithFocusInside() {
  const element = box();
  const layer = openLayer('modal', element, { level: LAYER_LEVELS.modal });
  element.querySelector('button')!.focus();
  element.remove();
  layer.close();
  await settle();
}

describe('the top layer', () => {
  // Each case opens its layers in order; `top` is the index of the one that answers keys.
  const cases: { name: string; layers: { level: number; inside?: number }[]; top: number }[] = [
    { name: 'the sign-in dialog over the settings pane', layers: [{ level: 91 }, { level: 96 }], top: 1 },
    { name: 'a modal opened under the settings pane', layers: [{ level: 91 }, { level: 51 }], top: 0 },
    { name: 'the palette over the sign-in dialog', layers: [{ level: 96 }, { level: 99 }], top: 1 },
    { name: 'the later of two at one level', layers: [{ level: 51 }, { level: 51 }], top: 1 },
    // A confirmation drawn inside the deploy dialog, registered first as the inner one is.
    { name: 'a box nested in a higher one', layers: [{ level: 51, inside: 1 }, { level: 89 }], top: 0 },
    {
      name: 'a nested box under a higher layer',
      layers: [{ level: 51 }, { level: 51, inside: 0 }, { level: 91 }],
      top: 2
    }
  ];

  it.each(cases)('$name', ({ layers, top }) => {
    const elements = layers.map(() => box());
    layers.forEach(({ inside }, index) => {
      if (inside !== undefined) elements[inside].append(elements[index]);
    });
    const opened = layers.map(({ level }, index) => openLayer('modal', elements[index], { level }));
    handles.push(...opened);
    expect(opened.map((handle) => handle.isTop())).toEqual(opened.map((_, index) => index === top));
  });
});

describe('the focus after a layer closes', () => {
  it('goes back to the opener when it was left in the closed layer or nowhere', async () => {
    const opener = document.createElement('button');
    document.body.append(opener);
    opener.focus();
    await openAndCloseWithFocusInside();
    expect(document.activeElement).toBe(opener);
  });

  it('stays where the user put it meanwhile, and never goes under a layer still above', async () => {
    const opener = document.createElement('button');
    const elsewhere = document.createElement('button');
    document.body.append(opener, elsewhere);

    opener.focus();
    const first = openLayer('modal', box(), { level: LAYER_LEVELS.modal });
    elsewhere.focus();
    first.close();
    await settle();
    expect(document.activeElement).toBe(elsewhere);

    opener.focus();
    const under = box();
    const lower = openLayer('modal', under, { level: LAYER_LEVELS.modal });
    const above = openLayer('overlay', box(), { level: LAYER_LEVELS.settings });
    handles.push(above);
    (document.activeElement as HTMLElement).blur();
    lower.close();
    await settle();
    expect(document.activeElement).toBe(document.body);
  });

  it('goes to the menu button when the menu item that opened the layer has gone', async () => {
    const anchor = document.createElement('div');
    const button = document.createElement('button');
    button.setAttribute('aria-haspopup', 'menu');
    button.setAttribute('aria-expanded', 'true');
    const menu = document.createElement('div');
    menu.setAttribute('role', 'menu');
    const item = document.createElement('button');
    menu.append(item);
    anchor.append(button, menu);
    document.body.append(anchor);
    item.focus();
    // The menu closes first, then the dialog its item asked for opens.
    menu.remove();
    button.setAttribute('aria-expanded', 'false');
    await openAndCloseWithFocusInside();
    expect(document.activeElement).toBe(button);
  });

  it('goes to what opened an earlier layer when the control inside it has gone with it', async () => {
    const opener = document.createElement('button');
    document.body.append(opener);
    opener.focus();
    // The palette, and the Playbook opened from its field, in either order of closing.
    for (const paletteClosesFirst of [true, false]) {
      const palette = box();
      const paletteLayer = openLayer('modal', palette, { level: LAYER_LEVELS.palette });
      palette.querySelector('button')!.focus();
      if (paletteClosesFirst) {
        palette.remove();
        paletteLayer.close();
        await settle();
      }
      const playbook = box();
      const playbookLayer = openLayer('modal', playbook, { level: LAYER_LEVELS.playbook });
      if (!paletteClosesFirst) {
        palette.remove();
        paletteLayer.close();
        await settle();
      }
      playbook.querySelector('button')!.focus();
      playbook.remove();
      playbookLayer.close();
      await settle();
      expect(document.activeElement, `palette closes first: ${paletteClosesFirst}`).toBe(opener);
    }
  });

  it('waits for an opener that is disabled while its action runs, unless the focus moved on', async () => {
    const opener = document.createElement('button');
    const elsewhere = document.createElement('button');
    document.body.append(opener, elsewhere);
    for (const moved of [false, true]) {
      opener.disabled = false;
      opener.focus();
      const element = box();
      const layer = openLayer('modal', element, { level: LAYER_LEVELS.modal });
      element.querySelector('button')!.focus();
      opener.disabled = true;
      element.remove();
      layer.close();
      await settle();
      expect(document.activeElement).toBe(document.body);
      if (moved) elsewhere.focus();
      opener.disabled = false;
      await settle();
      expect(document.activeElement).toBe(moved ? elsewhere : opener);
      elsewhere.blur();
      opener.blur();
    }
  });
});

// The style sheet draws the layers by its --layer-* properties and this module
// ranks them by LAYER_LEVELS: the two tables must say the same, or the layer
// that answers Escape is not the one drawn on top.
describe('the stacking levels', () => {
  const sheet = readFileSync(resolve(__dirname, '../styles/root.css'), 'utf8');
  const properties = new Map([...sheet.matchAll(/--layer-([a-z-]+):\s*(\d+);/g)].map((m) => [m[1], Number(m[2])]));
  const property = (level: string) => level.replace(/[A-Z]/g, (letter) => `-${letter.toLowerCase()}`);
  // What the sheet draws that opens no layer: the dims under the panels, the menus
  // of the title bar and of a section, the Activity drawer (a part of the frame),
  // and the notices, which take no keys.
  const drawnOnly = (name: string) =>
    name.endsWith('-dim') || ['section-menu', 'theme-menu', 'drawer', 'notices'].includes(name);

  it('are those of the style sheet', () => {
    const levels = Object.entries(LAYER_LEVELS).map(([level, value]) => [property(level), value]);
    expect(levels).toEqual(levels.map(([name]) => [name, properties.get(name as string)]));
  });

  it('name every panel of the style sheet', () => {
    const panels = [...properties.keys()].filter((name) => !drawnOnly(name));
    expect(panels.sort()).toEqual(Object.keys(LAYER_LEVELS).map(property).sort());
  });
});
