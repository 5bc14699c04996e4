// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { renderMarkdown } from './markdown';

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

describe('renderMarkdown with hostile input', () => {
  const ALLOWED_TAGS = new Set(['P', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'UL', 'OL', 'LI', 'PRE', 'CODE', 'HR']);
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
    '[<b>](//evil.example/x)'
  ];

  it.each(hostile)('%j yields only the allowed tags and attributes', (input) => {
    const html = renderMarkdown(input);
    const doc = new DOMParser().parseFromString(`<body>${html}</body>`, 'text/html');
    for (const element of doc.body.querySelectorAll('*')) {
      expect(ALLOWED_TAGS.has(element.tagName) || INLINE_TAGS.has(element.tagName), element.outerHTML).toBe(true);
      const attributes = element.getAttributeNames();
      if (element.tagName === 'A') {
        expect(attributes).toEqual(['href', 'target', 'rel']);
        expect(element.getAttribute('href'), element.outerHTML).toMatch(ALLOWED_HREF);
        expect(element.getAttribute('target')).toBe('_blank');
        expect(element.getAttribute('rel')).toBe('noopener noreferrer');
      } else {
        expect(attributes, element.outerHTML).toEqual([]);
      }
    }
    // No marker survives into the output.
    expect(html).not.toContain('\u0000');
  });

  it('keeps an address whole when emphasis marks surround it', () => {
    expect(renderMarkdown('[x](http://e.org/*a*) and *b*')).toBe(
      `<p>${link('http://e.org/*a*', 'x')} and <em>b</em></p>`
    );
  });
});
