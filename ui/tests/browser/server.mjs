// Serves the built page the way the desktop shell does: the same fallbacks to the entry page, the
// same content types, and the shell's security policy with the script hashes on HTML answers.
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { join, relative, sep } from 'node:path';
import { htmlPolicy, shellPagePolicy } from '../support/shell_script.js';

const TYPES = [
  ['.html', 'text/html'],
  ['.js', 'text/javascript'],
  ['.mjs', 'text/javascript'],
  ['.css', 'text/css'],
  ['.svg', 'image/svg+xml'],
  ['.png', 'image/png'],
  ['.woff2', 'font/woff2'],
  ['.woff', 'font/woff'],
  ['.json', 'application/json'],
];

function contentType(path) {
  const lower = path.toLowerCase();
  return TYPES.find(([ext]) => lower.endsWith(ext))?.[1] ?? 'application/octet-stream';
}

function walk(dir, root = dir, out = new Map()) {
  for (const name of readdirSync(dir)) {
    const full = join(dir, name);
    if (statSync(full).isDirectory()) walk(full, root, out);
    else out.set('/' + relative(root, full).split(sep).join('/'), readFileSync(full));
  }
  return out;
}

export function pageFiles(distDir) {
  const files = walk(distDir);
  if (!files.has('/index.html')) throw new Error(`${distDir} has no index.html: build the page first`);
  return files;
}

export function policyFor(files) {
  const hashes = [...files.keys()]
    .sort()
    .filter((p) => /\.m?js$/i.test(p))
    .map((p) => `'sha256-${createHash('sha256').update(files.get(p)).digest('base64')}'`);
  return htmlPolicy(shellPagePolicy(), hashes);
}

function decodePath(raw) {
  try {
    return decodeURIComponent(raw);
  } catch {
    return raw;
  }
}

// Starts on 127.0.0.1 at a port the system chooses; resolves with { url, policy, files, close }.
export async function startPageServer(distDir) {
  const files = pageFiles(distDir);
  const policy = policyFor(files);
  const server = createServer((req, res) => {
    let path = new URL(req.url ?? '/', 'http://127.0.0.1').pathname;
    if (path.endsWith('/')) path = path.slice(0, -1);
    path = decodePath(path).replace(/^\//, '');
    if (path === '') path = 'index.html';
    const key = [`/${path}`, `/${path}.html`, `/${path}/index.html`, '/index.html'].find((k) => files.has(k));
    const headers = { 'Content-Type': contentType(key), 'Cache-Control': 'no-store' };
    if (key.endsWith('.html')) headers['Content-Security-Policy'] = policy;
    res.writeHead(200, headers);
    res.end(files.get(key));
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}/`,
    policy,
    files,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
