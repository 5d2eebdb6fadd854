// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { parseMarkdown } from '../src/docs/markdown';
import { assetFileName } from './fonts';
import { buildNoticesMarkdown, collectPackageNotices } from './thirdPartyNotices';

describe('assetFileName', () => {
  it.each([
    [
      'plus-jakarta-sans-latin-wght-normal.woff2',
      'assets/plus-jakarta-sans-normal-latin-[hash][extname]',
    ],
    [
      'plus-jakarta-sans-latin-ext-wght-italic.woff2',
      'assets/plus-jakarta-sans-italic-latin-ext-[hash][extname]',
    ],
    [
      'jetbrains-mono-cyrillic-ext-wght-normal.woff2',
      'assets/jetbrains-mono-normal-cyrillic-ext-[hash][extname]',
    ],
    [
      'jetbrains-mono-greek-wght-italic.woff2',
      'assets/jetbrains-mono-italic-greek-[hash][extname]',
    ],
    ['index.css', 'assets/[name]-[hash][extname]'],
    [undefined, 'assets/[name]-[hash][extname]'],
  ])('names %s as %s', (source, name) => {
    expect(assetFileName(source)).toBe(name);
  });
});

describe('buildNoticesMarkdown', () => {
  const mit = 'MIT License\n\nPermission is hereby granted...';
  const markdown = buildNoticesMarkdown([
    {
      name: 'react-dom',
      version: '19.3.1',
      license: 'MIT',
      source: 'https://github.com/facebook/react',
      licenceTexts: [mit],
    },
    {
      name: 'clsx',
      version: '2.1.1',
      license: 'MIT',
      source: null,
      licenceTexts: ['Odd\n```\nfence inside\r\n'],
    },
    {
      name: 'react',
      version: '19.3.1',
      license: 'MIT',
      source: 'https://github.com/facebook/react',
      licenceTexts: [mit],
    },
  ]);
  const blocks = parseMarkdown(markdown);

  it('has a title, an introduction, and a level-3 section per component and per licence text', () => {
    expect(blocks[0]).toEqual({ kind: 'heading', level: 1, text: 'Third-Party Notices' });
    expect(blocks[1]?.kind).toBe('paragraph');
    expect(
      blocks
        .filter((b) => b.kind === 'heading' && b.level === 3)
        .map((b) => b.kind === 'heading' && b.text),
    ).toEqual([
      'clsx 2.1.1',
      'react 19.3.1',
      'react-dom 19.3.1',
      'Licence text: MIT (clsx)',
      'Licence text: MIT (react, react-dom)',
    ]);
  });

  it('keeps every licence text whole in its own verbatim block', () => {
    expect(blocks.filter((b) => b.kind === 'verbatim')).toEqual([
      { kind: 'verbatim', text: 'Odd\n```\nfence inside' },
      { kind: 'verbatim', text: mit },
    ]);
  });
});

describe('collectPackageNotices', () => {
  const notices = collectPackageNotices(process.cwd());
  const names = notices.map((n) => n.name);

  it('lists the packages the page ships, with their licence texts', () => {
    expect(names).toEqual(expect.arrayContaining(['react', 'react-dom', 'react-router', 'clsx']));
    for (const notice of notices) expect(notice.licenceTexts.length).toBeGreaterThan(0);
    const font = notices.find((n) => n.name === '@fontsource-variable/jetbrains-mono');
    expect(font?.licenceTexts.join()).toContain('SIL Open Font License');
  });

  it('leaves out build and test tools and declaration-only packages', () => {
    for (const tool of ['vite', 'vitest', 'typescript', 'prettier', '@types/react', 'csstype']) {
      expect(names).not.toContain(tool);
    }
  });
});
