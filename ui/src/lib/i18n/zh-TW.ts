// The Traditional Chinese catalog, overlaid on the English one: a key missing here shows
// its English text.
export const catalog: Record<string, string> = {
  'common.agent.one': '{count} 個智慧體',
  'common.agent.many': '{count} 個智慧體'
};

/** Keys whose Traditional Chinese text is rightly the same as the English one. */
export const sameAsEnglish: readonly string[] = [];
