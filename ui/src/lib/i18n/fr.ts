// The French catalog, overlaid on the English one: a key missing here shows
// its English text.
export const catalog: Record<string, string> = {
  'common.agent.one': '{count} agent',
  'common.agent.many': '{count} agents'
};

/** Keys whose French text is rightly the same as the English one. */
export const sameAsEnglish: readonly string[] = ['common.agent.one', 'common.agent.many'];
