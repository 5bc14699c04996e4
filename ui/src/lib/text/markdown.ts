// A small, fixed subset of Markdown turned into HTML for an agent's persona. Safety
// comes from the order of work: every piece of text is escaped before any rule adds
// a tag, so the only tags in the output are the ones made here, and links are made
// only for a short list of address forms.

/** Address forms that become links; any other address leaves only the link text. */
const LINK_PREFIXES = ['http://', 'https://', '/', '#', 'mailto:'];

// Inline constructs, each matched over the whole text, left to right.
const CODE_SPAN = /`([^`]+)`/g;
const LINK = /\[([^\]]+)\]\(([^)\s]+)\)/g;
const BOLD = /\*\*([^*]+)\*\*/g;
const ITALIC = /(^|[^*])\*([^*]+)\*/g;
// Finished markup set aside while later rules run: NUL, a kind, an index, NUL. NUL
// is removed from the input first, so a text cannot forge one.
const MARKER = /\u0000(CODE|LINK)(\d+)\u0000/g;

const FENCE = /^```/;
const RULE = /^\s*([-*_])(\s*\1){2,}\s*$/;
const HEADING = /^(#{1,6})\s+(.*)$/;
const BULLET = /^\s*[-*+]\s+/;
const NUMBERED = /^\s*\d+\.\s+/;
// A pipe table's second line: cells of dashes, each with an optional colon at either end.
const TABLE_DELIMITER = /^\s*\|?\s*:?-+:?\s*(\|\s*:?-+:?\s*)*\|?\s*$/;

type Alignment = 'left' | 'center' | 'right' | null;

export function escapeHtml(text: string): string {
  return text
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

/** The inline rules, applied to text that is already escaped. */
export function renderInline(escaped: string): string {
  const saved: Record<'CODE' | 'LINK', string[]> = { CODE: [], LINK: [] };
  const setAside = (kind: 'CODE' | 'LINK', markup: string) => {
    saved[kind].push(markup);
    return `\u0000${kind}${saved[kind].length - 1}\u0000`;
  };
  let text = escaped.replace(CODE_SPAN, (_whole, inner: string) => setAside('CODE', `<code>${inner}</code>`));
  text = text.replace(LINK, (_whole, label: string, address: string) => {
    const lower = address.toLowerCase();
    if (!LINK_PREFIXES.some((prefix) => lower.startsWith(prefix))) return label;
    // The opening tag is set aside whole, so that the emphasis rules never reach
    // into the address (an "*" there would otherwise split the attribute).
    const open = setAside('LINK', `<a href="${address}" target="_blank" rel="noopener noreferrer">`);
    return `${open}${label}</a>`;
  });
  text = text.replace(BOLD, '<strong>$1</strong>');
  text = text.replace(ITALIC, '$1<em>$2</em>');
  // Links first: a link's own markup holds no marker, but a code span may sit in its text.
  const restore = (kind: 'CODE' | 'LINK') => (whole: string, found: string, index: string) =>
    found === kind ? (saved[kind][Number(index)] ?? '') : whole;
  return text.replace(MARKER, restore('LINK')).replace(MARKER, restore('CODE'));
}

/**
 * The cells of one table line: the outer pipes are optional, "\\|" is a pipe inside
 * a cell. Each cell is trimmed.
 */
export function tableCells(line: string): string[] {
  let text = line.trim();
  if (text.startsWith('|')) text = text.slice(1);
  if (text.endsWith('|') && !text.endsWith('\\|')) text = text.slice(0, -1);
  const cells: string[] = [];
  let cell = '';
  for (let index = 0; index < text.length; index += 1) {
    const char = text[index];
    if (char === '\\' && text[index + 1] === '|') {
      cell += '|';
      index += 1;
    } else if (char === '|') {
      cells.push(cell.trim());
      cell = '';
    } else {
      cell += char;
    }
  }
  cells.push(cell.trim());
  return cells;
}

function alignmentOf(cell: string): Alignment {
  const left = cell.startsWith(':');
  const right = cell.endsWith(':');
  if (left && right) return 'center';
  if (right) return 'right';
  if (left) return 'left';
  return null;
}

/**
 * Whether the table starting at `lines[index]` has a header and a matching delimiter
 * line: the two hold the same number of cells, and at least one of them a pipe.
 */
function startsTable(lines: string[], index: number): boolean {
  const header = lines[index];
  const delimiter = lines[index + 1];
  if (delimiter === undefined || !TABLE_DELIMITER.test(delimiter)) return false;
  if (!header.includes('|') && !delimiter.includes('|')) return false;
  return tableCells(header).length === tableCells(delimiter).length;
}

function tableCell(tag: 'th' | 'td', text: string, alignment: Alignment): string {
  // The class comes from the fixed list above, never from the text.
  const open = alignment ? `<${tag} class="align-${alignment}">` : `<${tag}>`;
  return `${open}${renderInline(escapeHtml(text))}</${tag}>`;
}

/** The persona's Markdown as HTML blocks separated by LF; the empty text for nothing to show. */
export function renderMarkdown(text: string | null | undefined): string {
  if (!text || text.trim() === '') return '';
  const lines = text
    .replace(/\u0000/g, '')
    .replace(/\r\n/g, '\n')
    .split('\n');
  const blocks: string[] = [];
  let paragraph: string[] = [];

  const flush = () => {
    if (paragraph.length > 0) {
      const html = renderInline(escapeHtml(paragraph.join(' ').trim()));
      if (html !== '') blocks.push(`<p>${html}</p>`);
    }
    paragraph = [];
  };

  const list = (start: number, item: RegExp, tag: 'ul' | 'ol'): number => {
    let index = start;
    const items: string[] = [];
    while (index < lines.length && item.test(lines[index])) {
      items.push(`<li>${renderInline(escapeHtml(lines[index].replace(item, '')))}</li>`);
      index += 1;
    }
    blocks.push(`<${tag}>${items.join('')}</${tag}>`);
    return index;
  };

  // A table runs from its header to the first blank line or the first line without a
  // pipe; body rows are cut or padded to the header's number of cells.
  const table = (start: number): number => {
    const header = tableCells(lines[start]);
    const alignments = tableCells(lines[start + 1]).map(alignmentOf);
    const row = (cells: string[], tag: 'th' | 'td') =>
      `<tr>${alignments.map((alignment, column) => tableCell(tag, cells[column] ?? '', alignment)).join('')}</tr>`;
    let index = start + 2;
    const body: string[] = [];
    while (index < lines.length && lines[index].trim() !== '' && lines[index].includes('|')) {
      body.push(row(tableCells(lines[index]), 'td'));
      index += 1;
    }
    const tbody = body.length > 0 ? `<tbody>${body.join('')}</tbody>` : '';
    blocks.push(`<table><thead>${row(header, 'th')}</thead>${tbody}</table>`);
    return index;
  };

  let index = 0;
  while (index < lines.length) {
    const line = lines[index];
    if (FENCE.test(line)) {
      flush();
      const body: string[] = [];
      index += 1;
      while (index < lines.length && !FENCE.test(lines[index])) body.push(lines[index++]);
      index += 1; // the closing fence, when there is one
      blocks.push(`<pre><code>${escapeHtml(body.join('\n'))}</code></pre>`);
      continue;
    }
    if (RULE.test(line)) {
      flush();
      blocks.push('<hr />');
    } else if (HEADING.test(line)) {
      flush();
      const [, hashes, rest] = HEADING.exec(line) as RegExpExecArray;
      const level = hashes.length;
      blocks.push(`<h${level}>${renderInline(escapeHtml(rest.trim()))}</h${level}>`);
    } else if (BULLET.test(line)) {
      flush();
      index = list(index, BULLET, 'ul');
      continue;
    } else if (NUMBERED.test(line)) {
      flush();
      index = list(index, NUMBERED, 'ol');
      continue;
    } else if (startsTable(lines, index)) {
      flush();
      index = table(index);
      continue;
    } else if (line.trim() === '') {
      flush();
    } else {
      paragraph.push(line.trim());
    }
    index += 1;
  }
  flush();
  return blocks.join('\n');
}
