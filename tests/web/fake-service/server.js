'use strict';
// A fake exam service on loopback for the browser tests and scripts/demo.
// It speaks the service's interface as the client uses it: JSON envelopes
// {success, message, data} (some answers flat), 401 without a session, the
// session on the cookies "PHPSESSID" and "remember_token", captcha pictures,
// and form, JSON and multipart bodies. Tests reach its state directly and
// can delay or break any endpoint with `override`.
//
//   node tests/web/fake-service/server.js [--port N] [--signed-in NAME] [--demo]
//                                               prints {"url": ...}
//
// With --signed-in, a request without a signed-in session counts as one of
// that user's, so that a client starts on its dashboard (for pictures of the real
// client); signing out then changes nothing. With --demo (scripts/demo) the
// plugin catalog offers the plugins of demo-plugins/ (demo.js).

const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { captchaPng, avatarPng } = require('./png');
const papers = require('./areas/papers');

const API = '/backend/api/';

// Each further area of the service (papers, the market, practice, the
// plugin and theme catalogs, ...) is a module of areas/, loaded in name
// order. A module may export
//   seed(state, today)   adds its data to a fresh service's state;
//   routes(service)      its endpoints below "backend/api/" as
//                        {endpoint: (record, answer, res) => ...};
//   paths(service)       other paths (pictures, downloads) as
//                        [[RegExp, (record, answer, res, match) => ...]].
const AREAS_DIR = path.join(__dirname, 'areas');
const AREAS = fs.existsSync(AREAS_DIR)
  ? fs.readdirSync(AREAS_DIR).filter((f) => f.endsWith('.js')).sort().map((f) => require(path.join(AREAS_DIR, f)))
  : [];

function pad2(n) { return String(n).padStart(2, '0'); }
function dateKey(d) { return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`; }
function token(bytes = 12) { return crypto.randomBytes(bytes).toString('hex'); }

function parseCookies(header) {
  const out = {};
  for (const part of String(header || '').split(';')) {
    const eq = part.indexOf('=');
    if (eq > 0) out[part.slice(0, eq).trim()] = part.slice(eq + 1).trim();
  }
  return out;
}

function parseMultipart(buffer, contentType) {
  const match = /boundary=(?:"([^"]+)"|([^;]+))/i.exec(contentType);
  if (!match) return { fields: {}, files: {} };
  const boundary = Buffer.from('--' + (match[1] || match[2]));
  const fields = {}, files = {};
  let start = buffer.indexOf(boundary);
  while (start !== -1) {
    start += boundary.length;
    if (buffer.slice(start, start + 2).toString() === '--') break;
    start += 2; // CRLF
    const next = buffer.indexOf(boundary, start);
    if (next === -1) break;
    const part = buffer.slice(start, next - 2);
    const headEnd = part.indexOf('\r\n\r\n');
    const head = part.slice(0, headEnd).toString('utf8');
    const body = part.slice(headEnd + 4);
    const name = /name="([^"]*)"/i.exec(head)?.[1] ?? '';
    const filename = /filename="([^"]*)"/i.exec(head)?.[1];
    const type = /content-type:\s*([^\r\n]+)/i.exec(head)?.[1];
    if (filename !== undefined) files[name] = { filename, type: type || null, size: body.length, bytes: body };
    else fields[name] = body.toString('utf8');
    start = next;
  }
  return { fields, files };
}

function parseBody(buffer, contentType) {
  const type = String(contentType || '').toLowerCase();
  if (!buffer.length) return { kind: 'none', body: null };
  if (type.startsWith('application/json')) {
    try { return { kind: 'json', body: JSON.parse(buffer.toString('utf8')) }; } catch { return { kind: 'json', body: undefined }; }
  }
  if (type.startsWith('application/x-www-form-urlencoded')) {
    return { kind: 'form', body: Object.fromEntries(new URLSearchParams(buffer.toString('utf8'))) };
  }
  if (type.startsWith('multipart/form-data')) {
    const { fields, files } = parseMultipart(buffer, contentType);
    return { kind: 'multipart', body: fields, files };
  }
  return { kind: 'text', body: buffer.toString('utf8') };
}

// The data a fresh service starts with: one demo account with a little
// history, so that a newcomer sees a filled dashboard.
function seed() {
  const today = new Date();
  // Every date is relative to today, so that the pages always show a
  // history that fits the calendar beside it.
  const inMonth = (day) => dateKey(new Date(today.getFullYear(), today.getMonth(), day));
  const daysAgo = (days, time) =>
    `${dateKey(new Date(today.getFullYear(), today.getMonth(), today.getDate() - days))}T${time}`;
  const users = [
    { id: 1, username: 'demo', password: 'demo1234', phone: '13800000000', email: 'demo@example.com',
      full_name: '林 知行', user_type: 'student', balance: 128.5, avatar: 'uploads/avatars/1.png' },
  ];
  const dailyCounts = [2, 0, 3, 1, 4, 2, 5];
  const dow = ['一', '二', '三', '四', '五', '六', '日'];
  const daily = dailyCounts.map((count, i) => {
    const d = new Date(today.getFullYear(), today.getMonth(), today.getDate() - (6 - i));
    return { count, dow: dow[(d.getDay() + 6) % 7] };
  });
  const state = {
    users,
    nextUserId: 2,
    dashboard: {
      1: {
        statistics: { overall: { max_score: 96 }, month: { avg_score: 82.35 }, week: { exam_count: 5 }, daily },
        progress: { percentage: 62, completed: 5, total: 8 },
        exam_records: [
          { id: 31, exam_id: 11, title: '高等数学 期中模拟', score: 88.5, completed_at: daysAgo(2, '19:30:12') },
          { id: 30, exam_id: 12, title: '大学英语 四级真题', score: 92, completed_at: daysAgo(4, '10:02:45') },
          { id: 29, exam_id: 13, title: '线性代数 单元测验', score: 75, completed_at: daysAgo(6, '15:40:00') },
        ],
        available_exams: [
          { id: 11, title: '高等数学 期中模拟', subject: 'math', attempts: 2, duration: 120, total_questions: 25, total_score: 150 },
          { id: 12, title: '大学英语 四级真题', subject: 'english', attempts: 0, duration: 125, total_questions: 57, total_score: 710 },
          { id: 13, title: '线性代数 单元测验', subject: 'math', attempts: 3, duration: 60, total_questions: 15, total_score: 100 },
          { id: 14, title: '中国近代史纲要', subject: 'history', attempts: 1, duration: 90, total_questions: 40, total_score: 100 },
        ],
      },
    },
    events: [
      { id: 1, user_id: 1, event_date: inMonth(3), event_title: '复习极限与连续', event_description: '第一章习题', color: '#667eea', is_completed: 1 },
      { id: 2, user_id: 1, event_date: inMonth(3), event_title: '英语听力', event_description: '', color: '#f59e0b', is_completed: 0 },
      { id: 3, user_id: 1, event_date: inMonth(17), event_title: '线代测验', event_description: '矩阵与行列式', color: '#10b981', is_completed: 0 },
    ],
    nextEventId: 4,
    releases: [],
  };
  for (const area of AREAS) if (area.seed) area.seed(state, today);
  return state;
}

class FakeService {
  constructor() {
    this.generation = 0;
    this.hanging = new Set();
    this.reset();
    this.areaRoutes = {};
    this.areaPaths = [];
    for (const area of AREAS) {
      if (area.routes) Object.assign(this.areaRoutes, area.routes(this));
      if (area.paths) this.areaPaths.push(...area.paths(this));
    }
  }

  // Back to the state of a fresh service, on the same port: the seeded
  // data, no sessions, no overrides, no requests. Answers still held back
  // or delayed for the requests before are dropped.
  reset() {
    this.generation += 1;
    for (const res of this.hanging) res.destroy();
    this.hanging.clear();
    // Held answers of the requests before: each drops its own now.
    for (const answer of this.held || []) answer();
    this.held = [];
    this.state = seed();
    this.sessions = new Map();       // PHPSESSID -> {userId, captcha}
    this.rememberTokens = new Map(); // remember_token -> userId
    this.codes = new Map();          // "register:" / "reset:" + email -> code
    this.overrides = new Map();      // endpoint -> {held, status, body, contentType, hang, drop, times, action}
    this.requests = [];              // every request, in order
    this.lastCaptcha = null;
    this.loginReturnsCookies = true;
    this.signedInAs = null;
  }

  // Changes how one endpoint (the path below "backend/api/", such as
  // "auth.php") answers: {held: true} keeps its answer back until the test
  // calls releaseHeld(), {status, body, contentType} replaces it, {hang:
  // true} never answers, {drop: true} closes the connection without an
  // answer; `times` limits the override to that many requests; `action`
  // limits it to one action.
  override(endpoint, spec) { this.overrides.set(endpoint, { ...spec }); }
  clearOverride(endpoint) { this.overrides.delete(endpoint); }

  // How many answers {held: true} keeps back now.
  get heldCount() { return this.held.length; }

  // Sends the answers kept back so far, oldest first; returns how many.
  releaseHeld() {
    const answers = this.held.splice(0);
    for (const answer of answers) answer();
    return answers.length;
  }

  requestsTo(endpoint, action) {
    return this.requests.filter((r) => r.endpoint === endpoint && (action === undefined || r.action === action));
  }

  user(idOrName) {
    return this.state.users.find((u) => u.id === idOrName || u.username === idOrName) || null;
  }

  publicUser(u) {
    const { password, balance, ...rest } = u;
    return rest;
  }

  listen(port = 0) {
    this.server = http.createServer((req, res) => this.handle(req, res));
    return new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(port, '127.0.0.1', () => {
        this.url = `http://127.0.0.1:${this.server.address().port}`;
        resolve(this.url);
      });
    });
  }

  // Drops the answers held back by {hang: true}; their requests fail.
  releaseHanging() {
    this.overrides.forEach((spec, endpoint) => { if (spec.hang) this.overrides.delete(endpoint); });
    for (const res of this.hanging) res.destroy();
    this.hanging.clear();
  }

  close() {
    this.releaseHanging();
    return new Promise((resolve) => {
      if (!this.server) return resolve();
      this.server.closeAllConnections?.();
      this.server.close(() => resolve());
    });
  }

  handle(req, res) {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const url = new URL(req.url, 'http://x');
      const buffer = Buffer.concat(chunks);
      const parsed = parseBody(buffer, req.headers['content-type']);
      const query = Object.fromEntries(url.searchParams);
      const endpoint = url.pathname.startsWith(API) ? url.pathname.slice(API.length) : url.pathname;
      const body = parsed.body && typeof parsed.body === 'object' ? parsed.body : {};
      const record = {
        method: req.method, endpoint, path: url.pathname, query, action: query.action ?? body.action,
        contentType: req.headers['content-type'] || null, bodyKind: parsed.kind, body: parsed.body,
        files: parsed.files, raw: buffer.toString('utf8'), cookies: parseCookies(req.headers.cookie),
        headers: req.headers, at: Date.now(),
      };
      this.requests.push(record);
      const answer = (status, payload, headers = {}) => this.send(res, status, payload, headers);
      const override = this.overrides.get(endpoint);
      if (override && (override.action === undefined || override.action === record.action)) {
        if (override.times !== undefined && --override.times <= 0) this.overrides.delete(endpoint);
        if (override.hang) { this.hanging.add(res); return; }
        if (override.drop) { req.socket.destroy(); return; }
        const generation = this.generation;
        const run = () => {
          if (generation !== this.generation) { res.destroy(); return; }
          if (override.status !== undefined) {
            res.writeHead(override.status, { 'Content-Type': override.contentType || 'application/json; charset=utf-8' });
            res.end(typeof override.body === 'string' ? override.body : JSON.stringify(override.body ?? {}));
          } else {
            this.route(record, answer, res);
          }
        };
        if (override.held) this.held.push(run); else run();
        return;
      }
      this.route(record, answer, res);
    });
  }

  send(res, status, payload, headers) {
    const isBuffer = Buffer.isBuffer(payload);
    res.writeHead(status, {
      'Content-Type': isBuffer ? 'image/png' : 'application/json; charset=utf-8',
      ...headers,
    });
    res.end(isBuffer ? payload : JSON.stringify(payload));
  }

  // The session of a request: its PHPSESSID when the service knows it.
  sessionOf(record) {
    const sid = record.cookies.PHPSESSID;
    return sid && this.sessions.has(sid) ? { sid, ...this.sessions.get(sid) } : null;
  }

  newSession(userId = null) {
    const sid = token(13);
    this.sessions.set(sid, { userId, captcha: null });
    return sid;
  }

  signedInUser(record) {
    const s = this.sessionOf(record);
    if (s && s.userId) return this.user(s.userId);
    return this.signedInAs ? this.user(this.signedInAs) : null;
  }

  route(record, answer, res) {
    const handler = {
      'auth.php': () => this.auth(record, answer),
      'captcha.php': () => this.captcha(record, answer),
      'page/dashboard.php': () => this.withUser(record, answer, (u) => this.dashboard(u, answer)),
      'calendar.php': () => this.withUser(record, answer, (u) => this.calendar(u, record, answer)),
      'purchase.php': () => this.withUser(record, answer, (u) => this.purchase(u, record, answer)),
      'user_settings.php': () => this.withUser(record, answer, (u) => this.userSettings(u, record, answer)),
      'client_releases.php': () => answer(200, { success: true, data: { releases: this.state.releases } }),
    }[record.endpoint];
    if (handler) return handler();
    const own = this.areaRoutes[record.endpoint];
    if (own) return own(record, answer, res);
    for (const [pattern, handle] of this.areaPaths) {
      const match = pattern.exec(record.path);
      if (match) return handle(record, answer, res, match);
    }
    const avatar = /^\/uploads\/avatars\/(\d+)\.png$/.exec(record.path);
    if (avatar && record.method === 'GET') return answer(200, avatarPng([128, 152, 172]));
    answer(404, { success: false, message: '接口不存在' });
  }

  withUser(record, answer, fn) {
    const u = this.signedInUser(record);
    if (!u) return answer(401, { success: false, message: '请先登录' });
    return fn(u);
  }

  captcha(record, answer) {
    if (record.method === 'HEAD') return answer(200, Buffer.alloc(0));
    let s = this.sessionOf(record);
    const headers = {};
    if (!s) {
      const sid = this.newSession();
      headers['Set-Cookie'] = `PHPSESSID=${sid}; path=/; HttpOnly`;
      s = { sid, ...this.sessions.get(sid) };
    }
    const code = String(crypto.randomInt(0, 10000)).padStart(4, '0');
    this.sessions.get(s.sid).captcha = code;
    this.lastCaptcha = code;
    answer(200, captchaPng(code), headers);
  }

  auth(record, answer) {
    const body = record.body && typeof record.body === 'object' ? record.body : {};
    const action = record.action;
    if (record.method === 'GET' && action === 'check') {
      const u = this.signedInUser(record);
      if (!u) return answer(401, { success: false, message: '未登录' });
      return answer(200, { success: true, data: { user: this.publicUser(u) } });
    }
    if (record.method === 'GET' && action === 'auto_login') {
      const userId = this.rememberTokens.get(record.cookies.remember_token);
      if (!userId) return answer(401, { success: false, message: '自动登录失败' });
      const sid = this.newSession(userId);
      return answer(200, { success: true, message: '自动登录成功', data: { user: this.publicUser(this.user(userId)) } },
        { 'Set-Cookie': `PHPSESSID=${sid}; path=/; HttpOnly` });
    }
    if (record.method === 'DELETE') {
      // Sign-out from the settings page: the session ends.
      const s = this.sessionOf(record);
      if (s) this.sessions.get(s.sid).userId = null;
      return answer(200, { success: true, message: '已退出登录' });
    }
    if (record.method !== 'POST') return answer(400, { success: false, message: '不支持的请求' });
    switch (action) {
      case 'login': return this.login(record, body, answer);
      case 'logout': {
        const s = this.sessionOf(record);
        if (s) this.sessions.get(s.sid).userId = null;
        return answer(200, { success: true, message: '已退出登录' });
      }
      case 'send_verification_code':
      case 'send_reset_code': {
        const email = String(body.email || '');
        if (!email.includes('@')) return answer(200, { success: false, message: '邮箱格式不正确' });
        const reset = action === 'send_reset_code';
        if (reset && !this.state.users.some((u) => u.email === email)) return answer(200, { success: false, message: '该邮箱未注册' });
        const code = String(crypto.randomInt(100000, 1000000));
        this.codes.set((reset ? 'reset:' : 'register:') + email, code);
        return answer(200, { success: true, message: reset ? '重置码已发送，请查收邮件' : '验证码已发送，请查收邮件' });
      }
      case 'register': {
        const { username = '', email = '', full_name = '', password = '', confirm_password = '', verification_code = '' } = body;
        if (!username || !email || !password) return answer(200, { success: false, message: '请填写完整信息' });
        if (password.length < 6) return answer(200, { success: false, message: '密码至少 6 位' });
        if (password !== confirm_password) return answer(200, { success: false, message: '两次密码不一致' });
        if (this.codes.get('register:' + email) !== verification_code) return answer(200, { success: false, message: '验证码错误' });
        if (this.user(username)) return answer(200, { success: false, message: '用户名已存在' });
        const id = this.state.nextUserId++;
        this.state.users.push({ id, username, password, email, full_name: full_name || username, user_type: 'student', balance: 0 });
        this.codes.delete('register:' + email);
        return answer(200, { success: true, message: '注册成功，请登录' });
      }
      case 'reset_password': {
        const { email = '', reset_code = '', new_password = '', confirm_password = '' } = body;
        if (this.codes.get('reset:' + email) !== reset_code) return answer(200, { success: false, message: '重置码错误或已过期' });
        if (new_password.length < 6) return answer(200, { success: false, message: '密码至少 6 位' });
        if (new_password !== confirm_password) return answer(200, { success: false, message: '两次密码不一致' });
        const u = this.state.users.find((x) => x.email === email);
        u.password = new_password;
        this.codes.delete('reset:' + email);
        return answer(200, { success: true, message: '密码已重置' });
      }
      default: return answer(400, { success: false, message: '未知操作' });
    }
  }

  login(record, body, answer) {
    const s = this.sessionOf(record);
    const expected = s ? s.captcha : null;
    if (s) this.sessions.get(s.sid).captcha = null; // one attempt per picture
    if (!expected || String(body.captcha || '').toLowerCase() !== expected) {
      return answer(200, { success: false, message: '验证码错误' });
    }
    const name = String(body.username || '');
    const u = this.state.users.find((x) => x.username === name || x.phone === name);
    if (!u || u.password !== body.password) return answer(200, { success: false, message: '用户名或密码错误' });
    const sid = this.newSession(u.id);
    this.sessions.delete(s.sid);
    const cookies = [`PHPSESSID=${sid}; path=/; HttpOnly`];
    const jar = { PHPSESSID: sid };
    if (body.remember_me === 'on') {
      const remember = token(16);
      this.rememberTokens.set(remember, u.id);
      cookies.push(`remember_token=${remember}; path=/; Max-Age=2592000; HttpOnly`);
      jar.remember_token = remember;
    }
    const data = { user: this.publicUser(u) };
    if (this.loginReturnsCookies) data.cookies = jar;
    return answer(200, { success: true, message: '登录成功', data }, { 'Set-Cookie': cookies });
  }

  dashboard(u, answer) {
    const data = this.state.dashboard[u.id];
    answer(200, { success: true, data: data === undefined ? {} : data });
  }

  calendar(u, record, answer) {
    const mine = this.state.events.filter((e) => e.user_id === u.id);
    const body = record.body && typeof record.body === 'object' ? record.body : {};
    if (record.method === 'GET') {
      const prefix = `${record.query.year}-${pad2(Number(record.query.month))}-`;
      const map = {};
      for (const e of mine.filter((x) => x.event_date.startsWith(prefix))) {
        const { user_id, ...event } = e;
        (map[e.event_date] ||= []).push(event);
      }
      return answer(200, { success: true, data: map });
    }
    if (record.method === 'POST') {
      if (record.bodyKind !== 'json') return answer(400, { success: false, message: '请求格式错误' });
      if (!String(body.event_title || '').trim()) return answer(200, { success: false, message: '标题不能为空' });
      const event = {
        id: this.state.nextEventId++, user_id: u.id, event_date: String(body.event_date),
        event_title: String(body.event_title), event_description: String(body.event_description || ''),
        color: String(body.color || '#667eea'), is_completed: 0,
      };
      this.state.events.push(event);
      return answer(200, { success: true, message: '添加成功', data: { id: event.id } });
    }
    if (record.method === 'PUT') {
      const e = mine.find((x) => x.id === Number(body.id));
      if (!e || body.action !== 'toggle_complete') return answer(200, { success: false, message: '事件不存在' });
      e.is_completed = e.is_completed ? 0 : 1;
      return answer(200, { success: true, message: '已更新' });
    }
    if (record.method === 'DELETE') {
      const index = this.state.events.findIndex((x) => x.user_id === u.id && x.id === Number(record.query.id));
      if (index < 0) return answer(200, { success: false, message: '事件不存在' });
      this.state.events.splice(index, 1);
      return answer(200, { success: true, message: '已删除' });
    }
    answer(400, { success: false, message: '不支持的请求' });
  }

  // "get_balance", and "pay" for a paper: POST JSON {product_type: "exam",
  // product_id} with the action in the query. Amounts are compared in cents.
  purchase(u, record, answer) {
    if (record.action === 'get_balance') return answer(200, { success: true, data: { balance: u.balance } });
    if (record.action === 'pay' && record.method === 'POST') {
      const body = record.body && typeof record.body === 'object' ? record.body : {};
      if (record.bodyKind !== 'json' || body.product_type !== 'exam') return answer(400, { success: false, message: '请求格式错误' });
      const p = papers.findPaper(this.state, body.product_id);
      if (!p) return answer(200, { success: false, message: '试卷不存在' });
      if (!papers.needsPurchase(this.state, u, p)) return answer(200, { success: false, message: '该试卷无需购买' });
      const price = Math.round(Number(p.price) * 100);
      const balance = Math.round(Number(u.balance) * 100);
      if (balance < price) return answer(200, { success: false, message: '余额不足' });
      u.balance = (balance - price) / 100;
      const now = new Date();
      this.state.purchases.push({
        user_id: u.id, exam_id: p.id, amount: price / 100,
        purchased_at: `${dateKey(now)} ${pad2(now.getHours())}:${pad2(now.getMinutes())}:${pad2(now.getSeconds())}`,
      });
      return answer(200, { success: true, message: `购买成功：《${p.title}》`, data: { balance: u.balance } });
    }
    answer(400, { success: false, message: '未知操作' });
  }

  // The profile: GET get_user_info; POST JSON update_info {full_name},
  // change_password {old_password, new_password}, update_avatar {avatar_path}.
  userSettings(u, record, answer) {
    if (record.action === 'get_user_info') return answer(200, { success: true, data: { user: this.publicUser(u) } });
    if (record.method !== 'POST' || record.bodyKind !== 'json') return answer(400, { success: false, message: '未知操作' });
    const body = record.body && typeof record.body === 'object' ? record.body : {};
    switch (record.action) {
      case 'update_info': {
        const name = String(body.full_name ?? '').trim();
        if (!name) return answer(200, { success: false, message: '姓名不能为空' });
        u.full_name = name;
        return answer(200, { success: true, message: '资料已更新' });
      }
      case 'change_password': {
        if (body.old_password !== u.password) return answer(200, { success: false, message: '当前密码错误' });
        if (String(body.new_password ?? '').length < 6) return answer(200, { success: false, message: '新密码至少 6 位' });
        u.password = String(body.new_password);
        return answer(200, { success: true, message: '密码已修改' });
      }
      case 'update_avatar': {
        if (typeof body.avatar_path !== 'string' || !body.avatar_path) return answer(200, { success: false, message: '头像路径无效' });
        u.avatar = body.avatar_path;
        return answer(200, { success: true, message: '头像已更新' });
      }
      default: return answer(400, { success: false, message: '未知操作' });
    }
  }
}

async function startFakeService(port = 0) {
  const service = new FakeService();
  await service.listen(port);
  return service;
}

module.exports = { FakeService, startFakeService, dateKey };

if (require.main === module) {
  const option = (name) => {
    const i = process.argv.indexOf(name);
    return i > 0 ? process.argv[i + 1] : undefined;
  };
  startFakeService(Number(option('--port') || 0)).then(async (service) => {
    service.signedInAs = option('--signed-in') || null;
    if (process.argv.includes('--demo')) await require('./demo').offerDemoPlugins(service);
    process.stdout.write(JSON.stringify({ url: service.url }) + '\n');
    const stop = () => service.close().then(() => process.exit(0));
    process.on('SIGINT', stop);
    process.on('SIGTERM', stop);
  });
}
