import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import type { AddressInfo } from 'node:net';
import { extname, join, normalize, sep } from 'node:path';

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.woff2': 'font/woff2',
};

export interface StaticServer {
  origin: string;
  /** Paths asked for, with the status answered, in order. */
  served: { path: string; status: number }[];
  close(): Promise<void>;
}

/** Serves `root` as the site root on an ephemeral loopback port, as the shell serves its page tree. */
export async function serveFolder(root: string): Promise<StaticServer> {
  const served: StaticServer['served'] = [];
  const server = createServer(async (request, response) => {
    const path = decodeURIComponent(new URL(request.url ?? '/', 'http://x').pathname);
    const file = normalize(join(root, path === '/' ? 'index.html' : path));
    let status = 404;
    if (file.startsWith(root.endsWith(sep) ? root : root + sep)) {
      try {
        const body = await readFile(file);
        status = 200;
        response.writeHead(status, { 'Content-Type': TYPES[extname(file)] ?? 'application/octet-stream' });
        response.end(body);
      } catch {
        // falls through to 404
      }
    }
    if (status === 404) response.writeHead(404).end();
    served.push({ path, status });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    served,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}
