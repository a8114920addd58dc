'use strict';
// Loopback HTTP servers of the browser tests: the packaged front end (the
// very folder the executable embeds) and the asset origin of one host, which
// serves files inside that host's allowed folders only.

const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

const PACKAGED_UI = process.env.VELMOR_PACKAGED_UI || path.resolve(__dirname, '../../../build/packaged-ui');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.ttf': 'font/ttf',
  '.woff': 'font/woff',
  '.woff2': 'font/woff2',
};

function contentType(file) {
  return TYPES[path.extname(file).toLowerCase()] || 'application/octet-stream';
}

function listen(server) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve(`http://127.0.0.1:${server.address().port}`));
  });
}

// Stops the server at once: the browser's kept-alive connections would
// otherwise hold close() open.
function closeServer(server) {
  return new Promise((resolve) => {
    server.close(() => resolve());
    server.closeAllConnections();
  });
}

// True when `file` (already resolved) lies inside `folder` (resolved too).
function inside(folder, file) {
  const rel = path.relative(folder, file);
  return rel === '' || (!rel.startsWith('..') && !path.isAbsolute(rel));
}

function sendFile(res, file, extraHeaders = {}) {
  fs.readFile(file, (err, bytes) => {
    if (err) { res.writeHead(404, extraHeaders); res.end('not found'); return; }
    res.writeHead(200, { 'Content-Type': contentType(file), 'Cache-Control': 'no-store', ...extraHeaders });
    res.end(bytes);
  });
}

// Serves the packaged front end. Only files below its root are reachable.
async function startUiServer(root = PACKAGED_UI) {
  const realRoot = fs.realpathSync(root);
  const server = http.createServer((req, res) => {
    let pathname;
    try { pathname = decodeURIComponent(new URL(req.url, 'http://x').pathname); } catch { pathname = '/'; }
    if (pathname.endsWith('/')) pathname += 'index.html';
    let file;
    try { file = fs.realpathSync(path.join(realRoot, pathname)); } catch { file = null; }
    if (!file || !inside(realRoot, file) || !fs.statSync(file).isFile()) {
      res.writeHead(404); res.end('not found'); return;
    }
    sendFile(res, file);
  });
  const url = await listen(server);
  return { url, root: realRoot, close: () => closeServer(server) };
}

// The asset origin: the URL path, decoded and without its first "/", is a
// local path; it is served when its real path lies inside one of the allowed
// folders (links followed before the check, so a link cannot lead out).
async function startAssetServer(getFolders) {
  const server = http.createServer((req, res) => {
    const cors = { 'Access-Control-Allow-Origin': '*' };
    let local;
    // The request target itself, not a URL parsed from it: a POSIX path
    // arrives as "//home/…", which URL parsing would take for a host name.
    try { local = decodeURIComponent(req.url.replace(/[?#].*$/s, '')).slice(1); } catch { local = ''; }
    let file = null;
    try { file = fs.realpathSync(local); } catch { file = null; }
    const allowed = file && getFolders().some((folder) => {
      try { return inside(fs.realpathSync(folder), file); } catch { return false; }
    });
    if (!allowed || !fs.statSync(file).isFile()) { res.writeHead(403, cors); res.end('forbidden'); return; }
    sendFile(res, file, cors);
  });
  const url = await listen(server);
  return { url, close: () => closeServer(server) };
}

module.exports = { startUiServer, startAssetServer, PACKAGED_UI };
