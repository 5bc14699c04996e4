// The German catalog, overlaid on the English one: a key missing here shows
// its English text.
export const catalog: Record<string, string> = {
  'common.agent.one': '{count} Agent',
  'common.agent.many': '{count} Agenten'
};

/** Keys whose German text is rightly the same as the English one. */
export const sameAsEnglish: readonly string[] = [];
