// How a keyboard shortcut is written for display on this platform.
function platformText(): string {
  if (typeof navigator === 'undefined') return '';
  const data = (navigator as Navigator & { userAgentData?: { platform?: string } }).userAgentData;
  return data?.platform || navigator.platform || navigator.userAgent || '';
}

export const isMacPlatform = /mac/i.test(platformText());

/** "⌘0" on macOS, "Ctrl+0" elsewhere; several keys are joined ("Ctrl+Shift+L"). */
export function shortcutLabel(...keys: string[]): string {
  return isMacPlatform ? `⌘${keys.join('')}` : `Ctrl${keys.map((key) => `+${key}`).join('')}`;
}
