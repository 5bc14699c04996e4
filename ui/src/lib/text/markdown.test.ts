// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { renderMarkdown, tableCells } from './markdown';

const link = (href: string, text: string) => `<a href="${href}" target="_blank" rel="noopener noreferrer">${text}</a>`;

describe('renderMarkdown', () => {
  it.each([
    ['', ''],
    ['  \n \n', ''],
    ['Hello\nworld', '<p>Hello world</p>'],
    ['# Title', '<h1>Title</h1>'],
    ['#Title', '<p>#Title</p>'],
    ['####### Seven', '<p>####### Seven</p>'],
    ["a <b> & 'c'", '<p>a &lt;b&gt; &amp; &#39;c&#39;</p>'],
    ['[docs](/guide)', `<p>${link('/guide', 'docs')}</p>`],
    ['[x](ftp:files)', '<p>x</p>'],
    ['`<b>`', '<p><code>&lt;b&gt;</code></p>'],
    ['**bold** and *it*', '<p><strong>bold</strong> and <em>it</em></p>'],
    ['`a*b` and *c*', '<p><code>a*b</code> and <em>c</em></p>'],
    ['***a***', '<p><em><strong>a</strong></em></p>'],
    ['- a\n- b', '<ul><li>a</li><li>b</li></ul>'],
    ['1. a\n2. b', '<ol><li>a</li><li>b</li></ol>'],
    ['1. one\n- two', '<ol><li>one</li></ol>\n<ul><li>two</li></ul>'],
    ['- a\ntext', '<ul><li>a</li></ul>\n<p>text</p>'],
    ['```js\nx < 1\n```', '<pre><code>x &lt; 1</code></pre>'],
    ['```\nopen\nno end', '<pre><code>open\nno end</code></pre>'],
    ['* * *', '<hr />'],
    ['a\n\nb', '<p>a</p>\n<p>b</p>'],
    ['_x_', '<p>_x_</p>'],
    ['1) x', '<p>1) x</p>'],
    // Beyond the table: line ends, indented items, headings with inline rules.
    ['a\r\nb', '<p>a b</p>'],
    ['  - a\n    - b', '<ul><li>a</li><li>b</li></ul>'],
    ['### [Guide](#top) `x`', `<h3>${link('#top', 'Guide')} <code>x</code></h3>`],
    ['[`code` link](https://e.org/a)', `<p>${link('https://e.org/a', '<code>code</code> link')}</p>`]
  ])('%j', (input, output) => {
    expect(renderMarkdown(input)).toBe(output);
  });

  it('renders nothing for an absent text', () => {
    expect(renderMarkdown(null)).toBe('');
    expect(renderMarkdown(undefined)).toBe('');
  });
});

describe('renderMarkdown tables', () => {
  const head = (...cells: string[]) => `<thead><tr>${cells.join('')}</tr></thead>`;
  const body = (...rows: string[][]) => `<tbody>${rows.map((row) => `<tr>${row.join('')}</tr>`).join('')}</tbody>`;

  it.each([
    [
      '| A | B |\n|---|---|\n| 1 | 2 |',
      `<table>${head('<th>A</th>', '<th>B</th>')}${body(['<td>1</td>', '<td>2</td>'])}</table>`
    ],
    // Outer pipes are optional; a header alone makes a table with no body.
    ['A | B\n--- | ---', `<table>${head('<th>A</th>', '<th>B</th>')}</table>`],
    [
      '| l | c | r | n |\n|:--|:-:|--:|---|\n| 1 | 2 | 3 | 4 |',
      `<table>${head('<th class="align-left">l</th>', '<th class="align-center">c</th>', '<th class="align-right">r</th>', '<th>n</th>')}${body(['<td class="align-left">1</td>', '<td class="align-center">2</td>', '<td class="align-right">3</td>', '<td>4</td>'])}</table>`
    ],
    // Short rows are padded, long rows cut to the header's cells.
    [
      '| A | B |\n|---|---|\n| 1 |\n| 1 | 2 | 3 |',
      `<table>${head('<th>A</th>', '<th>B</th>')}${body(['<td>1</td>', '<td></td>'], ['<td>1</td>', '<td>2</td>'])}</table>`
    ],
    // Cells go through the inline rules; an escaped pipe stays in its cell.
    [
      '| **A** | `x\\|y` |\n|---|---|\n| [d](/g) | *e* |',
      `<table>${head('<th><strong>A</strong></th>', '<th><code>x|y</code></th>')}${body([`<td>${link('/g', 'd')}</td>`, '<td><em>e</em></td>'])}</table>`
    ],
    // The table ends at a blank line or a line without a pipe; text before it is its own paragraph.
    [
      'intro\n| A |\n|---|\n| 1 |\nafter',
      `<p>intro</p>\n<table>${head('<th>A</th>')}${body(['<td>1</td>'])}</table>\n<p>after</p>`
    ],
    ['| A |\n|---|\n\n| 1 |', `<table>${head('<th>A</th>')}</table>\n<p>| 1 |</p>`],
    // Not tables: the delimiter's cells do not match the header's, or there is no delimiter.
    ['| A | B |\n|---|\n| 1 | 2 |', '<p>| A | B | |---| | 1 | 2 |</p>'],
    ['a | b\nc | d', '<p>a | b c | d</p>'],
    ['| A |\n| :-x- |', '<p>| A | | :-x- |</p>'],
    // A list item or heading holding pipes stays what it is.
    ['- a | b\n--|--', '<ul><li>a | b</li></ul>\n<p>--|--</p>']
  ])('%j', (input, output) => {
    expect(renderMarkdown(input)).toBe(output);
  });

  it.each([
    ['| a | b |', ['a', 'b']],
    ['a|b', ['a', 'b']],
    ['|a||b|', ['a', '', 'b']],
    ['| a \\| b |', ['a | b']],
    ['| a \\|', ['a |']]
  ])('splits %j into cells', (line, cells) => {
    expect(tableCells(line)).toEqual(cells);
  });
});

describe('renderMarkdown with hostile input', () => {
  const ALLOWED_TAGS = new Set(['P', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'UL', 'OL', 'LI', 'PRE', 'CODE', 'HR']);
  const TABLE_TAGS = new Set(['TABLE', 'THEAD', 'TBODY', 'TR', 'TH', 'TD']);
  const CELL_CLASSES = new Set(['align-left', 'align-center', 'align-right']);
  const INLINE_TAGS = new Set(['STRONG', 'EM', 'A']);
  const ALLOWED_HREF = /^(https?:\/\/|\/|#|mailto:)/i;

  const hostile = [
    '<script>alert(1)</script>',
    '<img src=x onerror=alert(1)>',
    '[x](javascript:alert(1))',
    '[x](JaVaScRiPt:alert(1))',
    '[x](data:text/html;base64,PHNjcmlwdD4=)',
    '[x](&#106;avascript:alert(1))',
    '[x](http://a"onmouseover="alert(1))',
    "[x](http://a'onmouseover='alert(1))",
    '[x](http://e.org/*a*) and *b*',
    '[a](http://x/*) *y* [b](http://y/*)',
    '[a](http://x/**) **y** [b](http://y/**)',
    '**[x](http://e.org/"**)**',
    '`[x](javascript:1)`',
    '\u0000CODE0\u0000 and `a`',
    'x\u0000LINK0\u0000y [a](http://e.org)',
    '# <svg onload=alert(1)>',
    '- <iframe src="javascript:1">\n1. &lt;b&gt;',
    '```\n</code></pre><script>1</script>\n```',
    '[x](mailto:a@b.c?body=<script>)',
    '[<b>](//evil.example/x)',
    // Table cells carrying markup, broken attributes and forged alignments.
    '| <script>alert(1)</script> | b |\n|---|---|\n| <img src=x onerror=alert(1)> | </td></tr></table><script>1</script> |',
    '| a |\n|:-:|\n| [x](javascript:alert(1)) |',
    '| a" class="x | b\' onclick=\'1 |\n|:--|--:|\n| " onmouseover="1 | `</th>` |',
    '| [x](http://e.org/"|") | **[y](http://a"onclick="1)** |\n|---|---|---|',
    '| \u0000CODE0\u0000 | `a` |\n|---|---|\n| x\u0000LINK0\u0000 | [a](http://e.org) |'
  ];

  it.each(hostile)('%j yields only the allowed tags and attributes', (input) => {
    const html = renderMarkdown(input);
    const doc = new DOMParser().parseFromString(`<body>${html}</body>`, 'text/html');
    for (const element of doc.body.querySelectorAll('*')) {
      expect(
        ALLOWED_TAGS.has(element.tagName) || INLINE_TAGS.has(element.tagName) || TABLE_TAGS.has(element.tagName),
        element.outerHTML
      ).toBe(true);
      const attributes = element.getAttributeNames();
      if (TABLE_TAGS.has(element.tagName)) {
        const cell = element.tagName === 'TH' || element.tagName === 'TD';
        expect(
          attributes.every((name) => cell && name === 'class'),
          element.outerHTML
        ).toBe(true);
        if (attributes.length > 0) expect(CELL_CLASSES.has(element.getAttribute('class') ?? '')).toBe(true);
        continue;
      }
      if (element.tagName === 'A') {
        expect(attributes).toEqual(['href', 'target', 'rel']);
        expect(element.getAttribute('href'), element.outerHTML).toMatch(ALLOWED_HREF);
        expect(element.getAttribute('target')).toBe('_blank');
        expect(element.getAttribute('rel')).toBe('noopener noreferrer');
      } else {
        expect(attributes, element.outerHTML).toEqual([]);
      }
    }
    // The table cases really reach the table rules.
    if (input.includes('\n|')) expect(doc.querySelector('table'), html).not.toBeNull();
    // No marker survives into the output.
    expect(html).not.toContain('\u0000');
  });

  it('keeps an address whole when emphasis marks surround it', () => {
    expect(renderMarkdown('[x](http://e.org/*a*) and *b*')).toBe(
      `<p>${link('http://e.org/*a*', 'x')} and <em>b</em></p>`
    );
  });
});
