// The Korean catalog, overlaid on the English one: a key missing here shows
// its English text.
export const catalog: Record<string, string> = {
  'common.agent.one': '{count} 에이전트',
  'common.agent.many': '{count} 에이전트'
};

/** Keys whose Korean text is rightly the same as the English one. */
export const sameAsEnglish: readonly string[] = [];
