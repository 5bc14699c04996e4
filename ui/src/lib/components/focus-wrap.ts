export const FOCUSABLE_SELECTOR = "button, [href], input, select, textarea, [tabindex]:not([tabindex='-1'])";

/**
 * Keeps Tab inside an overlay: Tab on its last focusable control goes to the first,
 * Shift+Tab on the first to the last, and with `bringBack` a Tab from outside it comes
 * back in. Disabled controls take no focus, so they are not counted as the ends.
 * Anywhere else the key does what it always does.
 */
export function keepTabInside(event: KeyboardEvent, container: HTMLElement, bringBack = false): void {
  if (event.key !== 'Tab') return;
  const focusable = [...container.querySelectorAll<HTMLElement>(FOCUSABLE_SELECTOR)].filter(
    (element) => !element.matches(':disabled')
  );
  if (focusable.length === 0) return;
  const first = focusable[0];
  const last = focusable[focusable.length - 1];
  if (event.shiftKey && document.activeElement === first) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && document.activeElement === last) {
    event.preventDefault();
    first.focus();
  } else if (bringBack && !container.contains(document.activeElement)) {
    event.preventDefault();
    first.focus();
  }
}
