// Opening an address in the system browser. Only http and https leave the page.
import { i18n } from '$lib/i18n/i18n.svelte';
import { toasts } from '$lib/base/toasts.svelte';
import { openWithShell } from './index';

export async function openExternal(address: string): Promise<void> {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    toasts.error(i18n.t('common.invalidUrl'));
    return;
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') {
    toasts.error(i18n.t('common.refuseUrl', { protocol: url.protocol }));
    return;
  }
  try {
    await openWithShell(url.href);
  } catch {
    // The shell could not hand it over: let the web view try on its own.
    window.open(url.href, '_blank', 'noopener');
  }
}
