// The application-wide keyboard and mouse shortcuts. "Mod" is the Ctrl key or the
// Meta (Command) key on every platform.
import { anyLayerOpen } from '$lib/components/layers';
import { i18n } from '$lib/i18n/i18n.svelte';
import { toasts } from '$lib/base/toasts.svelte';
import { SECTIONS, THEMES, type UiState } from '$lib/stores/ui.svelte';

export function nextTheme(theme: (typeof THEMES)[number]): (typeof THEMES)[number] {
  return THEMES[(THEMES.indexOf(theme) + 1) % THEMES.length];
}

/** Input types that take typed text; check boxes, radios, ranges and buttons do not. */
const TEXT_INPUT_TYPES = new Set(['text', 'search', 'email', 'url', 'tel', 'password', 'number']);

function takesText(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target instanceof HTMLInputElement) return TEXT_INPUT_TYPES.has(target.type);
  return target instanceof HTMLTextAreaElement || target.isContentEditable;
}

/** The first visible text or search field of the page, in document order. */
function firstTextField(root: Document): HTMLInputElement | null {
  for (const input of root.querySelectorAll<HTMLInputElement>('input')) {
    const type = input.getAttribute('type');
    const textual = type === null || type === 'text' || type === 'search';
    if (textual && !input.disabled && input.getClientRects().length > 0) return input;
  }
  return null;
}

/** The Mod rules; true when one of them acted. */
function modShortcut(event: KeyboardEvent, ui: UiState): boolean {
  const key = event.key;
  const lower = key.toLowerCase();
  if (lower === 'k') ui.openPalette();
  else if (key === ',') ui.openSettings();
  else if (lower === 'l' && event.shiftKey) {
    const theme = nextTheme(ui.theme);
    ui.setTheme(theme);
    toasts.info(i18n.t('toast.theme', { theme: i18n.t(`app.theme.${theme}`) }));
  } else if (lower === 'l') ui.toggleDrawer();
  else if (key === '[') ui.back();
  else if (key === ']') ui.forward();
  else if (/^[0-6]$/.test(key)) ui.setSection(SECTIONS[Number(key)]);
  else return false;
  return true;
}

/**
 * One key press in the window, tested against the table in order; the first rule
 * that matches acts. The Mod rules work wherever the focus is.
 */
export function handleShortcut(event: KeyboardEvent, ui: UiState, root: Document = document): void {
  if ((event.ctrlKey || event.metaKey) && modShortcut(event, ui)) {
    event.preventDefault();
    return;
  }
  const key = event.key;
  if (key === 'Escape') {
    // The palette lies above the settings pane: an Escape that no layer above the
    // palette took closes it, and the pane stays.
    if (ui.paletteOpen && !event.defaultPrevented) {
      event.preventDefault();
      ui.closePalette();
    }
    return;
  }
  // "/" jumps to the page's search field, but never pulls the focus out of an open
  // layer, and never out of a field the user is typing in.
  const layerOpen = ui.paletteOpen || ui.settingsOpen || ui.aboutOpen || ui.playbookOpen || anyLayerOpen();
  if (key === '/' && !takesText(event.target) && !layerOpen) {
    const field = firstTextField(root);
    if (field) {
      event.preventDefault();
      field.focus();
    }
  }
}

/** Mouse buttons 3 and 4, the side buttons, step back and forward. */
export function handleMouseButton(event: MouseEvent, ui: UiState): void {
  if (event.button === 3) {
    event.preventDefault();
    ui.back();
  } else if (event.button === 4) {
    event.preventDefault();
    ui.forward();
  }
}
