import { describe, expect, it } from 'vitest';
import { parseInline, parseMarkdown } from './markdown';

describe('parseMarkdown', () => {
  it('reads headings, paragraphs joined by spaces, rules and both kinds of list', () => {
    const source = [
      '# Title',
      '**Last Updated: November 23, 2026**',
      '',
      'First line',
      '   second line   ',
      '### Third level',
      '---',
      '- one',
      '* two',
      '1. first',
      '',
      '2. second',
      '####### seven hashes',
      '#nospace',
    ].join('\r\n');
    expect(parseMarkdown(source)).toEqual([
      { kind: 'heading', level: 1, text: 'Title' },
      { kind: 'paragraph', text: '**Last Updated: November 23, 2026**' },
      { kind: 'paragraph', text: 'First line second line' },
      { kind: 'heading', level: 3, text: 'Third level' },
      { kind: 'rule' },
      { kind: 'list', ordered: false, items: ['one', 'two'] },
      { kind: 'list', ordered: true, items: ['first', 'second'] },
      { kind: 'paragraph', text: '####### seven hashes #nospace' },
    ]);
  });

  it.each([
    [
      'a hyphen item followed by a numbered item form two lists',
      '- a\n1. b',
      [
        { kind: 'list', ordered: false, items: ['a'] },
        { kind: 'list', ordered: true, items: ['b'] },
      ],
    ],
    [
      'a paragraph between items starts a new list',
      '- a\n\ntext\n\n- b',
      [
        { kind: 'list', ordered: false, items: ['a'] },
        { kind: 'paragraph', text: 'text' },
        { kind: 'list', ordered: false, items: ['b'] },
      ],
    ],
    [
      'a backquote line with a language name is paragraph text, and a bare one opens a block',
      'before\n```js\nnot code\n```\n  kept  \n```',
      [
        { kind: 'paragraph', text: 'before ```js not code' },
        { kind: 'verbatim', text: '  kept  ' },
      ],
    ],
    [
      'a block opened by four backquotes is not closed by three',
      '````\n```\ninside\n````\nafter',
      [
        { kind: 'verbatim', text: '```\ninside' },
        { kind: 'paragraph', text: 'after' },
      ],
    ],
    [
      'an unterminated block still shows its lines',
      'text\n```\nline 1\n# not a heading',
      [
        { kind: 'paragraph', text: 'text' },
        { kind: 'verbatim', text: 'line 1\n# not a heading' },
      ],
    ],
    ['an empty text has no blocks', '', []],
  ])('%s', (_case, source, blocks) => {
    expect(parseMarkdown(source)).toEqual(blocks);
  });
});

describe('parseInline', () => {
  it.each([
    ['plain text', [{ kind: 'text', text: 'plain text' }]],
    [
      'a **bold `code` part** end',
      [
        { kind: 'text', text: 'a ' },
        {
          kind: 'bold',
          children: [
            { kind: 'text', text: 'bold ' },
            { kind: 'code', text: 'code' },
            { kind: 'text', text: ' part' },
          ],
        },
        { kind: 'text', text: ' end' },
      ],
    ],
    ['an **unclosed bold', [{ kind: 'text', text: 'an **unclosed bold' }]],
    ['empty `` code', [{ kind: 'text', text: 'empty `` code' }]],
    [
      'see [the site](https://morvek.example/download#installation).',
      [
        { kind: 'text', text: 'see ' },
        { kind: 'link', label: 'the site', href: 'https://morvek.example/download#installation' },
        { kind: 'text', text: '.' },
      ],
    ],
    [
      '[plain](http://morvek.example)',
      [{ kind: 'link', label: 'plain', href: 'http://morvek.example' }],
    ],
    ['[run](javascript:alert(1))', [{ kind: 'text', text: '[run](javascript:alert(1))' }]],
    ['[file](file:///etc/passwd)', [{ kind: 'text', text: '[file](file:///etc/passwd)' }]],
    [
      '[spaced](https://a.example/x y)',
      [{ kind: 'text', text: '[spaced](https://a.example/x y)' }],
    ],
    ['[relative](/settings)', [{ kind: 'text', text: '[relative](/settings)' }]],
  ])('reads %j', (text, nodes) => {
    expect(parseInline(text)).toEqual(nodes);
  });
});
