// The Brazilian Portuguese catalog, overlaid on the English one: a key missing here shows
// its English text.
export const catalog: Record<string, string> = {
  'common.agent.one': '{count} agente',
  'common.agent.many': '{count} agentes'
};

/** Keys whose Brazilian Portuguese text is rightly the same as the English one. */
export const sameAsEnglish: readonly string[] = [];
