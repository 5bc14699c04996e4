// Links in rendered Markdown never navigate the application's own web view. One
// delegated handler takes every click (and middle click) on them: web addresses go
// to the system browser, a mail address is refused with a notice, and the page's own
// "#" and "/" addresses lead nowhere, for the page has no such places. Nothing relies
// on target="_blank", which the web view does not honour.
import { openExternal } from '$lib/bridge/external';

function follow(event: MouseEvent, container: HTMLElement): void {
  const link = event.target instanceof Element ? event.target.closest('a') : null;
  if (!link || !container.contains(link)) return;
  event.preventDefault();
  const href = link.getAttribute('href') ?? '';
  // openExternal opens http and https and refuses every other scheme with a notice.
  if (/^(https?|mailto):/i.test(href)) void openExternal(href);
}

/** A Svelte action for the element that holds rendered Markdown. */
export function markdownLinks(container: HTMLElement): { destroy(): void } {
  const onClick = (event: MouseEvent) => follow(event, container);
  container.addEventListener('click', onClick);
  container.addEventListener('auxclick', onClick);
  return {
    destroy() {
      container.removeEventListener('click', onClick);
      container.removeEventListener('auxclick', onClick);
    }
  };
}
