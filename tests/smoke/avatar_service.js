'use strict';
// The fake exam service for the avatar smoke test, in a process of its own:
// every request counts as one of the demo user's, and each is reported as
// one JSON line on standard output, so that the test can follow the client
// from outside.
//
//   node avatar_service.js     prints {"url": ...}, then {"request": ...} lines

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
  service.signedInAs = 'demo';
  const requests = service.requests;
  requests.push = (...records) => {
    for (const record of records) process.stdout.write(`${JSON.stringify({ request: describe(record) })}\n`);
    return Array.prototype.push.apply(requests, records);
  };
  process.stdout.write(`${JSON.stringify({ url: service.url })}\n`);
  const stop = () => service.close().then(() => process.exit(0));
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  process.stdin.on('end', stop);
  process.stdin.resume();
});
