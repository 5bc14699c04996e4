import { describe, expect, it } from 'vitest';
import { diffStats, lineDiff } from './line-diff';

const rows = (oldText: string, newText: string) =>
  lineDiff(oldText, newText).map((e) => [e.tag, e.text, e.oldNo, e.newNo]);
const lines = (count: number, prefix: string) => Array.from({ length: count }, (_, i) => `${prefix}${i}`).join('\n');

describe('lineDiff', () => {
  it.each([
    [
      'a, b, c against a, c, d',
      'a\nb\nc',
      'a\nc\nd',
      [
        [' ', 'a', 1, 1],
        ['-', 'b', 2, null],
        [' ', 'c', 3, 2],
        ['+', 'd', null, 3]
      ]
    ],
    [
      'a changed line: the removal first',
      'x',
      'y',
      [
        ['-', 'x', 1, null],
        ['+', 'y', null, 1]
      ]
    ],
    [
      'a, b against b, a',
      'a\nb',
      'b\na',
      [
        ['-', 'a', 1, null],
        [' ', 'b', 2, 1],
        ['+', 'a', null, 2]
      ]
    ],
    ['two empty texts: one empty line each', '', '', [[' ', '', 1, 1]]],
    [
      'a final line feed leaves an empty last line',
      'a\n',
      'a',
      [
        [' ', 'a', 1, 1],
        ['-', '', 2, null]
      ]
    ]
  ])('%s', (_label, oldText, newText, expected) => {
    expect(rows(oldText, newText)).toEqual(expected);
  });

  it('shows CR LF line ends as every line removed and added again', () => {
    const entries = lineDiff('a\r\nb\r\n', 'a\nb\n');
    expect(entries.map((e) => [e.tag, e.text])).toEqual([
      ['-', 'a\r'],
      ['-', 'b\r'],
      ['+', 'a'],
      ['+', 'b'],
      [' ', '']
    ]);
    expect(diffStats(entries)).toEqual({ added: 2, removed: 2 });
  });

  it('aligns 2000 + 2000 lines, and shows 2000 + 2001 one after the other', () => {
    const aligned = lineDiff(lines(2000, 'x'), `${lines(1999, 'x')}\nchanged`);
    expect(diffStats(aligned)).toEqual({ added: 1, removed: 1 });
    expect(aligned.filter((e) => e.tag === ' ')).toHaveLength(1999);

    const unaligned = lineDiff(lines(2000, 'x'), lines(2001, 'x'));
    expect(unaligned).toHaveLength(4001);
    expect(diffStats(unaligned)).toEqual({ added: 2001, removed: 2000 });
    expect(unaligned[1999]).toEqual({ tag: '-', text: 'x1999', oldNo: 2000, newNo: null });
    expect(unaligned[2000]).toEqual({ tag: '+', text: 'x0', oldNo: null, newNo: 1 });
  });
});
