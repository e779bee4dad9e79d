import { readFile, readdir } from 'node:fs/promises';
import { describe, expect, it } from 'vitest';
import { distDir } from './paths';

// The history page as the program embeds it, beside the control panel and apart from its assets.

describe('packaged history page', () => {
  it('carries the token placeholder the program replaces, and names its own script and style sheet', async () => {
    const html = await readFile(`${distDir}/history.html`, 'utf8');
    expect(html).toContain('<meta name="page-token" content="__PAGE_TOKEN__" />');
    expect(html).toContain('<title>Download History</title>');
    expect(html).toMatch(/<script type="module" crossorigin src="\/history-assets\/history-[\w-]+\.js"><\/script>/);
    expect(html).toMatch(/<link rel="stylesheet" crossorigin href="\/history-assets\/history-[\w-]+\.css">/);
    expect(html).toMatch(/<body>\s*<div id="history"><\/div>\s*<\/body>/);
    expect(html).not.toMatch(/(src|href)="(?!\/history-assets\/)/);
  });

  it('shares the control panel\'s font file, and reaches nothing outside its own origin', async () => {
    const files = await readdir(`${distDir}/history-assets`);
    expect(files).toHaveLength(2);
    const css = files.find((name) => /^history-[\w-]+\.css$/.test(name))!;
    const js = files.find((name) => /^history-[\w-]+\.js$/.test(name))!;
    expect([css, js]).toEqual([expect.any(String), expect.any(String)]);
    const sheet = await readFile(`${distDir}/history-assets/${css}`, 'utf8');
    const font = (await readdir(`${distDir}/assets`)).find((name) => name.endsWith('.woff2'));
    expect(sheet).toContain(`/assets/${font}`);
    const script = await readFile(`${distDir}/history-assets/${js}`, 'utf8');
    // The one address in them is the SVG namespace inside the style sheet's inline pictures.
    expect(`${sheet}\n${script}`.replaceAll('http://www.w3.org/2000/svg', '')).not.toMatch(/https?:\/\//);
  });
});
