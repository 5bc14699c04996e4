// Finds visible texts put together in code from a translated text and other
// pieces ("Delete" + " " + count, `${label} ${name}`): no translator can order
// such a text, so each belongs in a key with placeholders. Pieces that are whole
// texts may still stand side by side, joined by nothing, a middle dot or a line
// break ("3 agents · 2 divisions"). The tests run it over every source file.

export type Join = { line: number; text: string };

/** Whether a text may stand between two pieces: nothing, a middle dot, a line break. */
const isSeparator = (glue: string) => glue === '' || glue.trim() === '·' || /^\n+$/.test(glue);

// A call that answers a translated text, and the count helpers built on it.
const TRANSLATING_CALL = /\bi18n\.(?:t|count|optional)\s*\(/;
const COUNT_HELPERS = ['agentCount', 'installCount', 'agentsAndInstalls', 'installsCount', 'withDivisions'];

const lineOf = (source: string, index: number) => source.slice(0, index).split('\n').length;

interface Template {
  /** Where the template starts in the source. */
  at: number;
  /** The literal parts: one more than the pieces. */
  glue: string[];
  /** The code of each `${…}`. */
  pieces: string[];
}

/**
 * Reads code (a script, or one expression of the markup) once, keeping its
 * template literals, nested ones included, and the code with every string,
 * comment and regular expression blanked out, so that a quote or a backtick
 * inside them misleads nothing.
 */
function lex(code: string, offset: number): { templates: Template[]; bare: string } {
  const templates: Template[] = [];
  let bare = '';
  let i = 0;
  // The last significant character of code, to tell a regular expression from a division.
  let last = '';

  function skipString(quote: string) {
    const start = i;
    i += 1;
    while (i < code.length && code[i] !== quote && code[i] !== '\n') i += code[i] === '\\' ? 2 : 1;
    i += 1;
    bare += ' '.repeat(Math.min(i, code.length) - start);
  }

  // From the opening backtick to past the closing one. The literal parts are blanked
  // in the bare code; the code of the pieces stays.
  function readTemplate(): void {
    const template: Template = { at: offset + i, glue: [''], pieces: [] };
    templates.push(template);
    const literal = (text: string) => {
      template.glue[template.glue.length - 1] += text;
      bare += text.replace(/[^\n]/g, ' ');
    };
    i += 1;
    bare += ' ';
    while (i < code.length && code[i] !== '`') {
      if (code[i] === '\\') {
        literal(code.slice(i, i + 2));
        i += 2;
      } else if (code[i] === '$' && code[i + 1] === '{') {
        i += 2;
        bare += '  ';
        const start = i;
        const end = lexUntilBrace();
        template.pieces.push(code.slice(start, end));
        template.glue.push('');
      } else {
        literal(code[i]);
        i += 1;
      }
    }
    if (i < code.length) bare += ' ';
    i += 1;
  }

  // Code up to the brace that closes a template's piece, and past it; answers where that brace stands.
  function lexUntilBrace(): number {
    let depth = 0;
    while (i < code.length) {
      const char = code[i];
      if (char === '}' && depth === 0) {
        bare += ' ';
        i += 1;
        return i - 1;
      }
      if (char === '{') depth += 1;
      if (char === '}') depth -= 1;
      step();
    }
    return i;
  }

  function step() {
    const char = code[i];
    const next = code[i + 1];
    if (char === '/' && next === '/') {
      const end = code.indexOf('\n', i);
      const stop = end < 0 ? code.length : end;
      bare += ' '.repeat(stop - i);
      i = stop;
    } else if (char === '/' && next === '*') {
      const end = code.indexOf('*/', i + 2);
      const stop = end < 0 ? code.length : end + 2;
      bare += code.slice(i, stop).replace(/[^\n]/g, ' ');
      i = stop;
    } else if (char === '/' && (last === '' || /[(,=:[!&|?{};+\-*%<>~^]/.test(last))) {
      // A regular expression: up to its closing slash outside a character class.
      const start = i;
      let inClass = false;
      i += 1;
      while (i < code.length && code[i] !== '\n' && (inClass || code[i] !== '/')) {
        if (code[i] === '\\') i += 1;
        else if (code[i] === '[') inClass = true;
        else if (code[i] === ']') inClass = false;
        i += 1;
      }
      i += 1;
      while (/[a-z]/.test(code[i] ?? '')) i += 1;
      bare += ' '.repeat(i - start);
      last = 'x';
    } else if (char === "'" || char === '"') {
      skipString(char);
      last = 'x';
    } else if (char === '`') {
      readTemplate();
      last = 'x';
    } else {
      bare += char;
      if (!/\s/.test(char)) last = char;
      i += 1;
    }
  }

  while (i < code.length) step();
  return { templates, bare };
}

/** The names a file binds to a translated text: `const label = i18n.t(…)`, `{@const …}`. */
function translatedNames(bare: string): Set<string> {
  const names = new Set<string>();
  const bindings = [...bare.matchAll(/(?:\bconst|\blet|\bvar|@const)\s+([A-Za-z_$][\w$]*)\s*=/g)].map((match) => ({
    name: match[1],
    init: initializer(bare, match.index + match[0].length)
  }));
  // A name bound to another translated name is one too.
  let grew = true;
  while (grew) {
    grew = false;
    for (const { name, init } of bindings) {
      if (!names.has(name) && translates(init, names)) {
        names.add(name);
        grew = true;
      }
    }
  }
  return names;
}

/** The initializer of a binding: up to a `;`, a line break or a closing bracket at its own depth. */
function initializer(code: string, from: number): string {
  let depth = 0;
  for (let i = from; i < code.length; i++) {
    const char = code[i];
    if ('([{'.includes(char)) depth += 1;
    else if (')]}'.includes(char)) {
      if (depth === 0) return code.slice(from, i);
      depth -= 1;
    } else if ((char === ';' || char === '\n') && depth === 0) return code.slice(from, i);
  }
  return code.slice(from);
}

/** Whether an expression yields (or holds) a translated text. */
function translates(expression: string, names: ReadonlySet<string>): boolean {
  if (TRANSLATING_CALL.test(expression)) return true;
  for (const name of [...COUNT_HELPERS, ...names]) {
    if (new RegExp(`(?<![\\w$.])${name.replace(/\$/g, '\\$')}(?![\\w$])`).test(expression)) return true;
  }
  return false;
}

const wrongGlue = (glue: readonly string[]) => glue.some((part) => !isSeparator(part));

/** A template's literal part as it reads: its escaped line breaks as line breaks. */
const unescaped = (part: string) => part.replace(/\\n/g, '\n');

/** The code's joins: templates with a translated piece and other glue, and `+` beside a translated text. */
function codeJoins(code: string, offset: number, names: ReadonlySet<string>, source: string): Join[] {
  const { templates, bare } = lex(code, offset);
  const found: Join[] = [];
  for (const template of templates) {
    const translated = template.pieces.some((piece) => translates(lex(piece, 0).bare, names));
    if (translated && wrongGlue(template.glue.map(unescaped))) {
      const text = template.glue.map(
        (part, i) => part + (i < template.pieces.length ? `\${${template.pieces[i]}}` : '')
      );
      found.push({ line: lineOf(source, template.at), text: text.join('') });
    }
  }
  // "+" after a translated call or name, or before one; "+=" onto a translated name
  // of anything but a separator and what follows it.
  const operands = [TRANSLATING_CALL.source, ...[...COUNT_HELPERS, ...names].map((name) => `(?<![\\w$.])${name}\\b`)];
  for (const operand of operands) {
    for (const match of bare.matchAll(new RegExp(operand, 'g'))) {
      const end = closeOf(bare, match.index + match[0].length);
      const before = bare.slice(0, match.index).trimEnd();
      const after = bare.slice(end).trimStart();
      const appended = /^\+=\s*(.*)/.exec(code.slice(end).trimStart());
      const joined = appended
        ? !/^(['"`])(?: · |\\n)/.test(appended[1])
        : /(^|[^+])\+$/.test(before) || /^\+(?!\+)/.test(after);
      if (joined) found.push({ line: lineOf(source, offset + match.index), text: code.slice(match.index, end).trim() });
    }
  }
  return found;
}

/** Past the call's closing parenthesis when `from` stands inside one, else `from` itself. */
function closeOf(code: string, from: number): number {
  if (code[from - 1] !== '(') {
    // A name: take its member accesses and calls along.
    let i = from;
    while (code[i] === '(' || code[i] === '.') i = code[i] === '(' ? closeOf(code, i + 1) : i + 1;
    return i;
  }
  let depth = 1;
  let i = from;
  while (i < code.length && depth > 0) {
    if (code[i] === '(') depth += 1;
    else if (code[i] === ')') depth -= 1;
    i += 1;
  }
  return i;
}

/** The `{…}` expressions of a stretch of markup, braces balanced, with where each starts. */
function expressions(markup: string): { at: number; end: number; code: string }[] {
  const out: { at: number; end: number; code: string }[] = [];
  let i = 0;
  while (i < markup.length) {
    if (markup[i] !== '{') {
      i += 1;
      continue;
    }
    const at = i;
    let depth = 0;
    let quote: string | null = null;
    for (; i < markup.length; i++) {
      const char = markup[i];
      if (quote) {
        if (char === '\\') i += 1;
        else if (char === quote) quote = null;
      } else if (char === '"' || char === "'" || char === '`') quote = char;
      else if (char === '{') depth += 1;
      else if (char === '}' && --depth === 0) break;
    }
    out.push({ at, end: i + 1, code: markup.slice(at + 1, i) });
    i += 1;
  }
  return out;
}

const isBlockTag = (code: string) => /^\s*[#:/@]/.test(code);

/**
 * The joins in a stretch of markup whose pieces are its expressions and whose glue
 * is the text between them: a quoted attribute's value, or the text between two tags.
 */
function markupJoins(stretch: string, at: number, names: ReadonlySet<string>, source: string, text: boolean): Join[] {
  const found: Join[] = [];
  // Block tags ({#if}, {:else}, {/each}, {@const}) end a run of pieces.
  const runs: { pieces: string[]; glue: string[] }[] = [{ pieces: [], glue: [''] }];
  let cursor = 0;
  for (const expression of expressions(stretch)) {
    const run = runs[runs.length - 1];
    run.glue[run.glue.length - 1] += stretch.slice(cursor, expression.at);
    cursor = expression.end;
    if (isBlockTag(expression.code)) runs.push({ pieces: [], glue: [''] });
    else {
      run.pieces.push(expression.code);
      run.glue.push('');
    }
  }
  runs[runs.length - 1].glue[runs[runs.length - 1].glue.length - 1] += stretch.slice(cursor);
  for (const run of runs) {
    if (!run.pieces.some((piece) => translates(lex(piece, 0).bare, names))) continue;
    // Between tags, white space at either end is layout, and a run of it one space.
    const glue = text
      ? run.glue.map((part, i) => {
          let out = part.replace(/\s+/g, ' ');
          if (i === 0) out = out.trimStart();
          if (i === run.glue.length - 1) out = out.trimEnd();
          return out;
        })
      : run.glue;
    if (wrongGlue(glue))
      found.push({
        line: lineOf(source, at + stretch.length - stretch.trimStart().length),
        text: stretch.trim().replace(/\s+/g, ' ')
      });
  }
  return found;
}

/** The joined texts of one source file, by its name's ending (".svelte" or ".ts"). */
export function joinedTexts(fileName: string, source: string): Join[] {
  if (!fileName.endsWith('.svelte')) {
    const names = translatedNames(lex(source, 0).bare);
    return codeJoins(source, 0, names, source).sort((a, b) => a.line - b.line);
  }
  const blank = (part: string) => part.replace(/[^\n]/g, ' ');
  const scripts: { at: number; code: string }[] = [];
  let markup = source.replace(/<!--[\s\S]*?-->/g, blank).replace(/<style[\s\S]*?<\/style>/g, blank);
  markup = markup.replace(
    /(<script[^>]*>)([\s\S]*?)<\/script>/g,
    (whole, open: string, code: string, index: number) => {
      scripts.push({ at: index + open.length, code });
      return blank(whole);
    }
  );
  const exprs = expressions(markup);
  const names = translatedNames(
    [...scripts.map((script) => script.code), ...exprs.map((expression) => expression.code)]
      .map((code) => lex(code, 0).bare)
      .join('\n')
  );
  const found: Join[] = [];
  for (const script of scripts) found.push(...codeJoins(script.code, script.at, names, source));
  for (const expression of exprs) found.push(...codeJoins(expression.code, expression.at + 1, names, source));
  // The markup with each expression's code masked, so that a quote or a ">" in it
  // is not read as the markup's own.
  let masked = markup;
  for (const { at, end } of exprs)
    masked = masked.slice(0, at + 1) + blank(markup.slice(at + 1, end - 1)) + masked.slice(end - 1);
  // Quoted attribute values that hold an expression.
  for (const match of masked.matchAll(/\s[\w:|-]+=(["'])([^"']*\{[^"']*)\1/g)) {
    const at = match.index + match[0].indexOf(match[1]) + 1;
    found.push(...markupJoins(markup.slice(at, at + match[2].length), at, names, source, false));
  }
  // The text between two tags.
  const tags = [...masked.matchAll(/<\/?[A-Za-z][^>]*>/g)].map((tag) => [tag.index, tag.index + tag[0].length]);
  let from = 0;
  for (const [at, end] of [...tags, [markup.length, markup.length]]) {
    const between = markup.slice(from, at);
    if (between.includes('{')) found.push(...markupJoins(between, from, names, source, true));
    from = end;
  }
  return found.sort((a, b) => a.line - b.line);
}
