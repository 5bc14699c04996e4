// The Russian catalog, overlaid on the English one: a key missing here shows
// its English text.
export const catalog: Record<string, string> = {
  'common.agent.one': '{count} агент',
  'common.agent.many': '{count} агентов'
};

/** Keys whose Russian text is rightly the same as the English one. */
export const sameAsEnglish: readonly string[] = [];
