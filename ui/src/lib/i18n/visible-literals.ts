// Finds texts written into the interface's sources instead of looked up by key:
// words between tags, in the attributes a user sees or hears (title, aria-label,
// placeholder, alt), and string literals handed to a notice or written into the
// activity journal. The tests run it over every source file, so a visible
// English literal fails the build.

export type Literal = { line: number; text: string };

// Attributes whose value is shown or read out.
const VISIBLE_ATTRIBUTES = ['title', 'aria-label', 'aria-description', 'aria-valuetext', 'placeholder', 'alt', 'label'];

// Words that are the same in every language: product and tool names, a file's
// name, a key's cap.
const NAMES = /\b(?:Duzoza Agents|Duzoza|GitHub|Claude Code|Agentfile|WSL|LICENSE|Esc)\b/g;

// A run of two or more letters in any script is a word; a lone letter is a unit
// or a symbol ("×", "x", "→").
const WORD = /\p{L}{2,}/u;

const lineOf = (source: string, index: number) => source.slice(0, index).split('\n').length;

// Blanks out a range but keeps its line breaks, so later matches keep their line numbers.
const blank = (text: string) => text.replace(/[^\n]/g, ' ');

/** Removes every `{…}` expression, braces balanced, keeping line breaks. */
function withoutExpressions(markup: string): string {
  let out = '';
  let depth = 0;
  let quote: string | null = null;
  for (const char of markup) {
    if (depth === 0) {
      if (char === '{') {
        depth = 1;
        out += ' ';
      } else out += char;
      continue;
    }
    if (quote) {
      if (char === quote) quote = null;
    } else if (char === '"' || char === "'" || char === '`') quote = char;
    else if (char === '{') depth += 1;
    else if (char === '}') depth -= 1;
    out += char === '\n' ? '\n' : ' ';
  }
  return out;
}

function hasWord(text: string): boolean {
  return WORD.test(text.replace(NAMES, ''));
}

/** Literals in script code: notices and journal details given as string literals. */
function scriptLiterals(code: string, offset: string): Literal[] {
  const found: Literal[] = [];
  const patterns = [
    // toasts.success('…'), toasts.error("…", …)
    /\btoasts\.\w+\(\s*(['"`])((?:(?!\1)[^\\]|\\.)*)\1/g,
    // detail: '…' or detail: cond ? '…' : '…' in a journal entry
    /\bdetail:\s*(?:[^,'"`\n}(]*\?\s*)?(['"`])((?:(?!\1)[^\\]|\\.)*)\1/g
  ];
  for (const pattern of patterns) {
    for (const match of code.matchAll(pattern)) {
      const text = match[2].replace(/\$\{[^}]*\}/g, ' ');
      if (hasWord(text)) found.push({ line: lineOf(offset + code, match.index + offset.length), text: match[2] });
    }
  }
  return found;
}

/** The visible literals of one source file, by its name's ending (".svelte" or ".ts"). */
export function visibleLiterals(fileName: string, source: string): Literal[] {
  if (!fileName.endsWith('.svelte')) return scriptLiterals(source, '');
  const found: Literal[] = [];
  // Scripts are checked as code; styles and comments say nothing to the user.
  let markup = source.replace(/<!--[\s\S]*?-->/g, blank).replace(/<style[\s\S]*?<\/style>/g, blank);
  markup = markup.replace(/<script[\s\S]*?<\/script>/g, (script, index: number) => {
    found.push(...scriptLiterals(script, source.slice(0, index)));
    return blank(script);
  });
  markup = withoutExpressions(markup);
  // Text between tags.
  for (const match of markup.matchAll(/>([^<>]+)</g)) {
    if (hasWord(match[1])) found.push({ line: lineOf(markup, match.index + 1), text: match[1].trim() });
  }
  // Visible attributes with words of their own.
  const attributes = new RegExp(`\\s(?:${VISIBLE_ATTRIBUTES.join('|')})=(["'])([^"']*)\\1`, 'g');
  for (const match of markup.matchAll(attributes)) {
    if (hasWord(match[2])) found.push({ line: lineOf(markup, match.index), text: match[2].trim() });
  }
  return found.sort((a, b) => a.line - b.line);
}
