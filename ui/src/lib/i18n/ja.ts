// The Japanese catalog, overlaid on the English one: a key missing here shows
// its English text.
export const catalog: Record<string, string> = {
  'common.agent.one': '{count} 人のエージェント',
  'common.agent.many': '{count} 人のエージェント'
};

/** Keys whose Japanese text is rightly the same as the English one. */
export const sameAsEnglish: readonly string[] = [];
