'use strict';
// The fake exam service for the avatar smoke test, in a process of its own:
// it opens a signed-in session for the demo user and reports every request
// it receives as one JSON line on standard output, so that the test can
// follow the client from outside.
//
//   node avatar_service.js     prints {"url": ..., "sid": ...}, then {"request": ...} lines

const crypto = require('node:crypto');
const path = require('node:path');
const { startFakeService } = require(path.join(__dirname, '..', 'web', 'fake-service', 'server.js'));

function describe(record) {
  const files = {};
  for (const [name, file] of Object.entries(record.files || {})) {
    files[name] = { filename: file.filename, size: file.size, sha256: crypto.createHash('sha256').update(file.bytes).digest('hex') };
  }
  return {
    method: record.method, endpoint: record.endpoint, path: record.path, query: record.query,
    action: record.action, body: record.bodyKind === 'json' ? record.body : null, files,
  };
}

startFakeService().then((service) => {
  const sid = service.newSession(service.user('demo').id);
  const requests = service.requests;
  requests.push = (...records) => {
    for (const record of records) process.stdout.write(`${JSON.stringify({ request: describe(record) })}\n`);
    return Array.prototype.push.apply(requests, records);
  };
  process.stdout.write(`${JSON.stringify({ url: service.url, sid })}\n`);
  const stop = () => service.close().then(() => process.exit(0));
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  process.stdin.on('end', stop);
  process.stdin.resume();
});
