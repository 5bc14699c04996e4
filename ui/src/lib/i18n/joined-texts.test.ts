import { describe, expect, it } from 'vitest';
import { interfaceSources } from './source-files';
import { joinedTexts } from './joined-texts';

const found = (name: string, source: string) => joinedTexts(name, source).map((join) => join.line);

describe('texts joined in code', () => {
  // [what, file name, source, the lines it finds]
  it.each<[string, string, string, number[]]>([
    [
      'a word and a name in an attribute',
      'A.svelte',
      `<input aria-label="{i18n.t('common.select')} {agent.name}" />`,
      [1]
    ],
    [
      'either of two words and a count',
      'A.svelte',
      `<Confirm\n  confirmLabel="{foreign ? i18n.t('common.delete') : i18n.t('common.uninstall')} {n}"\n/>`,
      [2]
    ],
    ['a word and a count between tags', 'A.svelte', `<p>\n  <b>{i18n.t('common.remove')}\n  {count}</b>\n</p>`, [2]],
    [
      'a name bound to a word, in parentheses with a value',
      'A.svelte',
      `{#each items as item}\n  {@const label = i18n.t(item.key)}\n  <a title="{label} ({shortcut(item)})">x</a>\n{/each}`,
      [3]
    ],
    ['a template in a markup expression', 'A.svelte', "<b title={`${i18n.t('a')}: ${n}`}></b>", [1]],
    [
      'a word bound in the script, joined in a template',
      'a.ts',
      "const label = i18n.t('activity.action.track');\nexport const line = `${label} ${name}`;",
      [2]
    ],
    ['an arrow appended to a translated text', 'a.ts', "let text = i18n.t('a');\ntext += ` → ${tool}`;", [2]],
    ['a word and a name added with +', 'a.ts', "const t = i18n.t('common.select') + ' ' + name;", [1]],
    ['a count text and a word around it', 'a.ts', 'const t = `(${agentCount(n)})`;', [1]],
    ['whole texts side by side with a middle dot', 'a.ts', 'const t = `${agentCount(n)} · ${installCount(m)}`;', []],
    ['two sentences on two lines', 'a.ts', "const t = `${i18n.t('a')}\\n${i18n.t('b')}`;", []],
    ['a middle dot before a word', 'A.svelte', "<span>· {i18n.t('common.notDetected')}</span>", []],
    ['a key and its values', 'A.svelte', "<b>{i18n.t('install.deleteConfirm', { count: `${n}` })}</b>", []],
    ['a key built from data', 'a.ts', 'const t = i18n.t(`state.${state}`);', []],
    ['a template without a translated piece', 'a.ts', 'const busy = `${slug}:${tool}`;', []],
    ['a word apart from a value, each in its own element', 'A.svelte', "<b>{i18n.t('a')}</b> <i>{name}</i>", []],
    ['a separator appended', 'a.ts', "let text = agentCount(n);\ntext += ' · git';", []],
    [
      'backticks and quotes in comments, strings and patterns',
      'a.ts',
      "// `${label} ${name}`, don't\nconst label = i18n.t('a');\nconst q = /['\"`]/;\nconst s = \"it's `${label} x`\";",
      []
    ]
  ])('%s', (_what, name, source, lines) => {
    expect(found(name, source)).toEqual(lines);
  });

  it('finds none outside the language tables', () => {
    const joins = interfaceSources().flatMap(({ name, text }) =>
      joinedTexts(name, text).map(({ line, text }) => `${name}:${line}: ${text}`)
    );
    expect(joins).toEqual([]);
  });
});
