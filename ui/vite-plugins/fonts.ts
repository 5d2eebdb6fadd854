// Build steps for the two font families: names for the font files that tell
// family, style and subset; the preload link of the page's main face; and the
// families' licence texts, shipped beside the page.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import type { Plugin } from 'vite';

const FONT_FILE =
  /^(.+)-(latin-ext|latin|cyrillic-ext|cyrillic|greek|vietnamese)-wght-(normal|italic)\.woff2$/;

/** "plus-jakarta-sans-latin-wght-normal.woff2" → "assets/plus-jakarta-sans-normal-latin-[hash].woff2". */
export function assetFileName(sourceName: string | undefined): string {
  const font = sourceName === undefined ? null : FONT_FILE.exec(sourceName);
  if (font) return `assets/${font[1]}-${font[3]}-${font[2]}-[hash][extname]`;
  return 'assets/[name]-[hash][extname]';
}

const PRELOAD_MARKER = '<!-- font-preload -->';
/** The face that draws most of the page's text: preloaded so the first paint uses it. */
const PRELOADED_FONT = 'plus-jakarta-sans-latin-wght-normal.woff2';

export function fontPreload(): Plugin {
  return {
    name: 'morvek:font-preload',
    transformIndexHtml: {
      order: 'post',
      handler(html, context) {
        if (context.bundle === undefined) return html.replace(`    ${PRELOAD_MARKER}\n`, '');
        const asset = Object.values(context.bundle).find(
          (output) =>
            output.type === 'asset' &&
            (output.names ?? []).some((name) => path.basename(name) === PRELOADED_FONT),
        );
        if (asset === undefined) throw new Error(`font-preload: ${PRELOADED_FONT} was not emitted`);
        if (!html.includes(PRELOAD_MARKER)) throw new Error('font-preload: marker missing');
        return html.replace(
          PRELOAD_MARKER,
          `<link rel="preload" href="/${asset.fileName}" as="font" type="font/woff2" crossorigin />`,
        );
      },
    },
  };
}

const LICENCES: Record<string, string> = {
  'licenses/plus-jakarta-sans-OFL.txt': '@fontsource-variable/plus-jakarta-sans/LICENSE',
  'licenses/jetbrains-mono-OFL.txt': '@fontsource-variable/jetbrains-mono/LICENSE',
};

export function fontLicences(): Plugin {
  let root = process.cwd();
  return {
    name: 'morvek:font-licences',
    apply: 'build',
    configResolved(config) {
      root = config.root;
    },
    generateBundle() {
      for (const [fileName, source] of Object.entries(LICENCES)) {
        const text = readFileSync(path.join(root, 'node_modules', source), 'utf8');
        if (!text.includes('SIL Open Font License')) {
          this.error(`${source} is not the SIL Open Font License`);
        }
        this.emitFile({ type: 'asset', fileName, source: text });
      }
    },
  };
}
