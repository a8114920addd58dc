'use strict';
// One velmor-devhost child per test: the real dispatcher and command bodies,
// reached over JSON lines, with a throwaway home so that no test touches the
// user's data and every test starts from an empty data directory.

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');

const DEVHOST = process.env.VELMOR_DEVHOST || path.resolve(__dirname, '../../../build/velmor-devhost');

// A fresh HOME with XDG folders inside it. The data directory of the client
// is XDG_DATA_HOME/VelmorClientWeb.
function makeHome() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'velmor-web-'));
  const dirs = {
    root,
    data: path.join(root, '.local', 'share'),
    config: path.join(root, '.config'),
    cache: path.join(root, '.cache'),
    // The host's temporary files (downloaded installers and packages).
    tmp: path.join(root, 'tmp'),
  };
  for (const dir of [dirs.data, dirs.config, dirs.cache, dirs.tmp]) fs.mkdirSync(dir, { recursive: true });
  dirs.dataDir = path.join(dirs.data, 'VelmorClientWeb');
  return dirs;
}

// Writes config.json into the data directory so the host talks to `baseUrl`
// from its first request on (the file is read when the host starts).
function writeConfig(home, baseUrl) {
  fs.mkdirSync(home.dataDir, { recursive: true });
  fs.writeFileSync(path.join(home.dataDir, 'config.json'), JSON.stringify({ base_url: baseUrl }));
}

class DevHost {
  constructor(home) {
    this.home = home;
    this.events = [];          // every host event, in order: {event, payload}
    this.eventListeners = new Set();
    this.pending = new Map();  // id -> {resolve}
    this.nextId = 1;
    this.sent = [];            // every message the page sent, in order
    this.replies = [];         // {message, ok, value | error} of each, as its answer came
    this.exited = null;
    this.stderr = '';
  }

  start() {
    const env = {
      ...process.env,
      HOME: this.home.root,
      XDG_DATA_HOME: this.home.data,
      XDG_CONFIG_HOME: this.home.config,
      XDG_CACHE_HOME: this.home.cache,
      TMPDIR: this.home.tmp,
      NO_AT_BRIDGE: '1',
      // Only loopback is reachable: anything that would leave the machine
      // (the built-in default origin, for one) goes to a closed local port.
      http_proxy: 'http://127.0.0.1:9',
      https_proxy: 'http://127.0.0.1:9',
      HTTP_PROXY: 'http://127.0.0.1:9',
      HTTPS_PROXY: 'http://127.0.0.1:9',
      no_proxy: '127.0.0.1,localhost',
      NO_PROXY: '127.0.0.1,localhost',
    };
    this.child = spawn(DEVHOST, [], { env, stdio: ['pipe', 'pipe', 'pipe'] });
    this.child.stderr.on('data', (chunk) => { this.stderr += chunk; });
    this.child.stdin.on('error', () => { /* the host has gone; pending calls are answered on exit */ });
    const lines = readline.createInterface({ input: this.child.stdout });
    const ready = new Promise((resolve, reject) => {
      this.child.once('error', reject);
      this.child.once('exit', (code) => {
        this.exited = code;
        reject(new Error(`velmor-devhost exited (${code}) before it was ready: ${this.stderr}`));
      });
      lines.on('line', (line) => {
        let msg;
        try { msg = JSON.parse(line); } catch { return; }
        if (msg.ready) { this.assetFolders = msg.ready.assetFolders || []; resolve(this); return; }
        this.onMessage(msg);
      });
    });
    this.child.on('exit', (code) => {
      this.exited = code;
      for (const { resolve } of this.pending.values()) resolve({ ok: false, error: 'velmor-devhost has exited' });
      this.pending.clear();
    });
    return ready;
  }

  onMessage(msg) {
    if (Object.prototype.hasOwnProperty.call(msg, 'id') && msg.id !== null) {
      const waiter = this.pending.get(msg.id);
      if (waiter) {
        this.pending.delete(msg.id);
        waiter.resolve(msg.ok ? { ok: true, value: msg.value } : { ok: false, error: msg.error });
      }
      return;
    }
    if (typeof msg.event === 'string') {
      const event = { event: msg.event, payload: msg.payload ?? null, at: Date.now() };
      // An event for one window only (emitTo) names it.
      if (typeof msg.target === 'string') event.target = msg.target;
      this.events.push(event);
      for (const listener of [...this.eventListeners]) listener(event);
    }
  }

  // Sends one bridge message ({cmd,args} or {op,...}) and resolves with
  // {ok, value} or {ok: false, error}; never rejects.
  send(message, { record = true } = {}) {
    if (this.exited !== null || this.stopping || !this.child) return Promise.resolve({ ok: false, error: 'velmor-devhost has exited' });
    const id = this.nextId++;
    if (record) this.sent.push(message);
    const reply = new Promise((resolve) => {
      this.pending.set(id, { resolve, message });
      this.child.stdin.write(JSON.stringify({ ...message, id }) + '\n');
    });
    if (record) reply.then((answer) => this.replies.push({ message, ...answer }));
    return reply;
  }

  // A backend command from the test itself, for set-up and inspection.
  async call(cmd, args = {}) {
    const answer = await this.request({ cmd, args });
    if (!answer.ok) throw new Error(`${cmd}: ${answer.error}`);
    return answer.value;
  }

  scriptDialog(answers) {
    return this.request({ op: 'script.dialog', answers });
  }

  // Like send, for the test's own messages: they stay out of `sent`, which
  // holds what the page asked for.
  request(message) {
    return this.send(message, { record: false });
  }

  sentOps(op) {
    return this.sent.filter((m) => m.op === op);
  }

  sentCommands(cmd) {
    return this.sent.filter((m) => m.cmd === cmd);
  }

  eventCount(name) {
    return this.events.filter((e) => e.event === name).length;
  }

  async stop() {
    if (!this.child || this.exited !== null) return;
    const exited = new Promise((resolve) => this.child.once('exit', resolve));
    this.stopping = true;
    this.child.stdin.end();
    const timer = setTimeout(() => { if (this.exited === null) this.child.kill('SIGKILL'); }, 5000);
    await exited;
    clearTimeout(timer);
  }
}

module.exports = { DevHost, makeHome, writeConfig, DEVHOST };
