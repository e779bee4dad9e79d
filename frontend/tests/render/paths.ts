import { existsSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

export const distDir = fileURLToPath(new URL('../../dist', import.meta.url));
export const screenshotDir = fileURLToPath(new URL('../../temp/screenshots', import.meta.url));

if (!existsSync(`${distDir}/index.html`)) {
  throw new Error(`no built page in ${distDir}: run "npm run build" first`);
}
