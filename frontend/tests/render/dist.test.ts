import { readFile, readdir, stat } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { describe, expect, it } from 'vitest';
import { distDir } from './paths';

// The packaged page as the program embeds it: exact shell page, three hashed assets, no fetches.

describe('packaged files', () => {
  it('index.html names its hashed script and style sheet by absolute path and holds an empty mount element', async () => {
    const html = await readFile(`${distDir}/index.html`, 'utf8');
    expect(html).toMatch(/<html lang="en">/);
    expect(html).toMatch(/<meta charset="UTF-8" \/>/);
    expect(html).toContain('<meta name="viewport" content="width=device-width, initial-scale=1.0" />');
    expect(html).toContain('<title>Orvellis</title>');
    expect(html).toMatch(/<script type="module" crossorigin src="\/assets\/index-[\w-]+\.js"><\/script>/);
    expect(html).toMatch(/<link rel="stylesheet" crossorigin href="\/assets\/index-[\w-]+\.css">/);
    expect(html).toMatch(/<body>\s*<div id="app"><\/div>\s*<\/body>/);
    // Both assets sit in the head, ahead of the mount element.
    expect(html.indexOf('/assets/')).toBeLessThan(html.indexOf('</head>'));
    expect(html).not.toMatch(/(src|href)="(?!\/assets\/)/);
  });

  it('assets are the script, the style sheet and the packaged Nunito 400 Latin face, all named by the page', async () => {
    const assets = (await readdir(`${distDir}/assets`)).sort();
    expect(assets).toEqual([
      expect.stringMatching(/^index-[\w-]+\.css$/),
      expect.stringMatching(/^index-[\w-]+\.js$/),
      expect.stringMatching(/^nunito-latin-400-normal-[\w-]+\.woff2$/),
    ]);
    const [css, js, font] = assets;
    const html = await readFile(`${distDir}/index.html`, 'utf8');
    expect(html).toContain(`/assets/${css}`);
    expect(html).toContain(`/assets/${js}`);

    const packaged = createRequire(import.meta.url).resolve('@fontsource/nunito/files/nunito-latin-400-normal.woff2');
    expect(await readFile(`${distDir}/assets/${font}`)).toEqual(await readFile(packaged));

    const sheet = await readFile(`${distDir}/assets/${css}`, 'utf8');
    const face = /@font-face\{([^}]*)\}/.exec(sheet)?.[1] ?? '';
    expect(face).toMatch(/font-family:"?Nunito"?/);
    expect(face).toContain('font-style:normal');
    expect(face).toContain('font-weight:400');
    expect(face).toMatch(new RegExp(`src:local\\(""\\),url\\("?/assets/${font.replace('.', '\\.')}"?\\)\\s*format\\("woff2"\\)`));

    // Nothing is reached outside the page's own origin.
    const script = await readFile(`${distDir}/assets/${js}`, 'utf8');
    expect(`${sheet}\n${script}`).not.toMatch(/https?:\/\//);
  });

  it('script and style sheet stay under 40 KB together', async () => {
    const [css, js] = (await readdir(`${distDir}/assets`)).sort();
    const bytes = (await stat(`${distDir}/assets/${css}`)).size + (await stat(`${distDir}/assets/${js}`)).size;
    console.log(`script + style sheet: ${bytes} bytes`);
    expect(bytes).toBeLessThan(40 * 1024);
  });
});
