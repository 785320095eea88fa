// A strict origin server on the loopback for the end-to-end tests, on Node.js's http module.
//
//   node http_peer.js PORT DOCROOT [ADDRESS...]
//
// listens on PORT at each ADDRESS (default 127.0.0.1) in the order given, each once the one
// before it listens; any failure to listen ends the process (EADDRINUSE when the port is taken).
//
// GET /chunked/NAME  sends DOCROOT/NAME without Content-Length, so in chunked coding
// GET /gzip-chunked/NAME  sends DOCROOT/NAME gzip-compressed with "Transfer-Encoding: gzip,
//                    chunked" (the transfer coding, not Content-Encoding)
// GET /PATH          sends DOCROOT/PATH with Content-Length; 404 "Not Found\n" when missing
// POST (any path)    answers 200 with the request body
'use strict';

const http = require('http');
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');

const port = Number(process.argv[2]);
const docroot = path.resolve(process.argv[3] || '.');
const addresses = process.argv.length > 4 ? process.argv.slice(4) : ['127.0.0.1'];

function resolveTarget(url) {
  let pathname;
  try {
    pathname = decodeURIComponent(new URL(url, 'http://localhost').pathname);
  } catch (e) {
    return null;
  }
  const file = path.resolve(docroot, '.' + pathname);
  // Nothing outside the document root is served.
  if (file !== docroot && !file.startsWith(docroot + path.sep)) return null;
  return file;
}

function notFound(res) {
  res.writeHead(404, { 'Content-Type': 'text/plain' });
  res.end('Not Found\n');
}

function serve(req, res) {
  if (req.method === 'POST') {
    const parts = [];
    req.on('data', (d) => parts.push(d));
    req.on('end', () => {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
      res.end(Buffer.concat(parts));
    });
    return;
  }
  if (req.method !== 'GET' && req.method !== 'HEAD') {
    res.writeHead(405, { Allow: 'GET, HEAD, POST' });
    res.end();
    return;
  }
  const gzipped = req.url.startsWith('/gzip-chunked/');
  const chunked = gzipped || req.url.startsWith('/chunked/');
  const prefix = gzipped ? '/gzip-chunked' : '/chunked';
  const file = resolveTarget(chunked ? req.url.slice(prefix.length) : req.url);
  if (file === null) return notFound(res);
  fs.stat(file, (err, st) => {
    if (err || !st.isFile()) return notFound(res);
    if (gzipped) {
      // Node frames the body in chunks itself, as the list's last coding says.
      res.writeHead(200, { 'Content-Type': 'application/octet-stream',
                           'Transfer-Encoding': 'gzip, chunked' });
      fs.createReadStream(file, { highWaterMark: 7919 }).pipe(zlib.createGzip()).pipe(res);
    } else if (chunked) {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
      // Many small writes make many chunks, so chunk boundaries fall everywhere.
      fs.createReadStream(file, { highWaterMark: 7919 }).pipe(res);
    } else {
      fs.readFile(file, (readErr, data) => {
        if (readErr) return notFound(res);
        res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': data.length });
        res.end(req.method === 'HEAD' ? undefined : data);
      });
    }
  });
}

// One server per address: a server listens once, and '::' would reach beyond the loopback.
function listenFrom(index) {
  if (index >= addresses.length) return;
  const server = http.createServer(serve);
  server.on('error', (err) => {
    console.error(`cannot listen on [${addresses[index]}]:${port}: ${err.code || err.message}`);
    process.exit(1);
  });
  server.listen(port, addresses[index], () => listenFrom(index + 1));
}

listenFrom(0);
process.on('SIGTERM', () => process.exit(0));
