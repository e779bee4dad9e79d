import { createServer, type IncomingMessage, type ServerResponse } from 'node:http';
import { readFile } from 'node:fs/promises';
import type { AddressInfo } from 'node:net';
import { extname, join, normalize, sep } from 'node:path';

const TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.woff2': 'font/woff2',
};

export type Route = (request: IncomingMessage, response: ServerResponse) => void;

export interface StaticServer {
  origin: string;
  /** Files asked for, with the status answered, in order. */
  served: { path: string; status: number }[];
  close(): Promise<void>;
}

/**
 * Serves `root` as the site root on an ephemeral loopback port, as the program serves the page;
 * a path in `routes` goes to its handler instead.
 */
export async function serveFolder(root: string, routes: Record<string, Route> = {}): Promise<StaticServer> {
  const served: StaticServer['served'] = [];
  const server = createServer(async (request, response) => {
    const path = decodeURIComponent(new URL(request.url ?? '/', 'http://x').pathname);
    const route = routes[path];
    if (route) return route(request, response);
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
