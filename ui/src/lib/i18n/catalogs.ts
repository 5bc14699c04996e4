// Per-language overlays over the English table. Only the English catalog is
// complete so far; a language without its own text for a key shows English.
import { en } from './en';
import type { LocaleCode } from './locales';

export const overlays: Record<LocaleCode, Record<string, string>> = {
  en: {},
  'zh-CN': { 'common.agent.one': '{count} 个智能体', 'common.agent.many': '{count} 个智能体' },
  'zh-TW': { 'common.agent.one': '{count} 個智慧體', 'common.agent.many': '{count} 個智慧體' },
  ja: { 'common.agent.one': '{count} 人のエージェント', 'common.agent.many': '{count} 人のエージェント' },
  ko: { 'common.agent.one': '{count} 에이전트', 'common.agent.many': '{count} 에이전트' },
  es: { 'common.agent.one': '{count} agente', 'common.agent.many': '{count} agentes' },
  fr: { 'common.agent.one': '{count} agent', 'common.agent.many': '{count} agents' },
  de: { 'common.agent.one': '{count} Agent', 'common.agent.many': '{count} Agenten' },
  'pt-BR': { 'common.agent.one': '{count} agente', 'common.agent.many': '{count} agentes' },
  ru: { 'common.agent.one': '{count} агент', 'common.agent.many': '{count} агентов' }
};

export { en };
