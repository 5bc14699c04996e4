// The Simplified Chinese catalog, overlaid on the English one: a key missing here shows
// its English text.
export const catalog: Record<string, string> = {
  'common.agent.one': '{count} 个智能体',
  'common.agent.many': '{count} 个智能体'
};

/** Keys whose Simplified Chinese text is rightly the same as the English one. */
export const sameAsEnglish: readonly string[] = [];
