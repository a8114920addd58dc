// The page's one door to the host: every backend command and every request
// to the exam service goes through here. Service requests travel as the
// command "api_request"; the answer becomes the service's envelope or an
// error carrying the message the pages show.

const host = window.velmorHost;
if (!host || typeof host.call !== 'function') {
  throw new Error('velmorHost 不可用：页面必须在客户端中打开');
}

const call = (name, args) => host.call(name, args);

// Envelopes built here for bodies that are not JSON objects; they are told
// apart from the service's own JSON by identity, not by their members.
const substitutes = new WeakSet();

function messageOf(value) {
  if (value === null || value === undefined) return '';
  return typeof value === 'string' ? value : String(value);
}

function apiError(message, extra) {
  const error = new Error(message);
  if (extra) Object.assign(error, extra);
  return error;
}

// Query values go to the host as texts; null and undefined are left out.
export function stringifyParams(params) {
  const out = {};
  if (!params || typeof params !== 'object') return out;
  for (const [key, value] of Object.entries(params)) {
    if (value === null || value === undefined) continue;
    out[key] = String(value);
  }
  return out;
}

// The body text as an envelope: a JSON object as it is, anything else (not
// JSON, or JSON that is not an object) as the substitute envelope.
export function parseEnvelope(text) {
  let value;
  let parsed = false;
  if (typeof text === 'string') {
    try { value = JSON.parse(text); parsed = true; } catch { parsed = false; }
  }
  if (parsed && value !== null && typeof value === 'object' && !Array.isArray(value)) return value;
  const env = { success: false, message: '响应解析失败', data: null, raw: typeof text === 'string' ? text : '' };
  substitutes.add(env);
  return env;
}

export function isSubstitute(env) {
  return substitutes.has(env);
}

// The envelope rules, in order; the first that matches decides.
export function judgeResponse(res) {
  const status = res && typeof res.status === 'number' ? res.status : 0;
  const env = parseEnvelope(res ? res.text : undefined);
  const message = messageOf(env.message);
  // The substitute's own text is for a 2xx answer; a signed-out answer
  // without a JSON body says so instead.
  if (status === 401) throw apiError((isSubstitute(env) ? '' : message) || '请先登录', { unauthorized: true, status });
  if (!res || !res.ok) {
    if (isSubstitute(env)) throw apiError(`请求失败（HTTP ${status}）`, { status });
    throw apiError(message || `请求失败（HTTP ${status}）`, { status });
  }
  if (env.success === false) throw apiError(message || '操作失败', { status });
  return env;
}

export async function request(path, { method = 'GET', params = {}, body = null, json = false, form = false } = {}) {
  const req = {
    method,
    path,
    params: stringifyParams(params),
    body: body === undefined ? null : body,
    json: form ? false : !!json,
    form: !!form,
  };
  let res;
  try {
    res = await call('api_request', { req });
  } catch (error) {
    const text = typeof error === 'string' ? error : error && error.message;
    throw apiError(text || '内部调用失败');
  }
  return judgeResponse(res);
}

let cachedBaseUrl = '';
call('get_config', {}).then((config) => {
  cachedBaseUrl = config && typeof config.base_url === 'string' ? config.base_url : '';
}, () => {});

async function wrapped(name, args, onFailure) {
  const res = await call(name, args);
  if (!res || !res.ok) throw apiError(onFailure(res || {}));
  return res;
}

export const api = {
  get: (path, params = {}) => request(path, { method: 'GET', params }),
  post: (path, body = {}, params = {}) => request(path, { method: 'POST', body, params }),
  postJSON: (path, body = {}, params = {}) => request(path, { method: 'POST', body, params, json: true }),
  postForm: (path, fields, params = {}) => request(path, { method: 'POST', body: fields, params, form: true }),
  raw: (path, options) => request(path, options),
  data(env, key) {
    const data = env ? env.data : undefined;
    if (key !== undefined && data && typeof data === 'object' && !Array.isArray(data)) {
      const value = data[key];
      return value === null || value === undefined ? data : value;
    }
    return data;
  },

  async dataUrl(path, params = {}) {
    const res = await wrapped('fetch_data_url', { path, params },
      (r) => messageOf(r.text) || `获取失败（HTTP ${r.status}）`);
    return res.text;
  },
  readFileText: (path) => call('read_file_text', { path }),
  readFileBase64: (path) => call('read_file_base64', { path }),
  getDataLocation: () => call('get_data_location', {}),
  setDataLocation: (path) => call('set_data_location', { path: path === undefined ? null : path }),
  importTheme: (path) => call('import_theme', { path }),
  importThemeText: (text) => call('import_theme_text', { text }),
  listThemes: () => call('list_themes', {}),
  deleteTheme: (id) => call('delete_theme', { id }),
  exportFile: (defaultName, base64Data, filterName, filterExts) =>
    call('export_file', { defaultName, base64Data, filterName, filterExts }),
  async upload(path, fileField, filePath, extra = {}) {
    const res = await call('upload_file', { path, fileField, filePath, extra });
    const env = parseEnvelope(res && res.text);
    if (!res || !res.ok) throw apiError(messageOf(env.message) || '上传失败');
    return env;
  },
  async uploadBytes(path, fileField, fileName, dataBase64, mime = '', extra = {}) {
    const res = await call('upload_bytes', { path, fileField, fileName, dataBase64, mime: mime || null, extra });
    const env = parseEnvelope(res && res.text);
    if (!res || !res.ok) throw apiError(messageOf(env.message) || '上传失败');
    return env;
  },
  saveCookies: (cookies) => call('save_cookies', { cookies }),
  loadCookies: () => call('load_cookies', {}),
  clearCookies: () => call('clear_cookies', {}),
  getConfig: () => call('get_config', {}),
  setBaseUrl: (baseUrl) => call('set_base_url', { baseUrl }),
  baseUrlSync: () => cachedBaseUrl,
  downloadUpdate: (path, expectedSize) =>
    call('update_download', { path, expectedSize: expectedSize === undefined ? null : expectedSize }),
  runUpdateInstaller: (path) => call('update_run_installer', { path }),
  saveDraft: (examId, draft) => call('save_draft', { examId, draft }),
  loadDraft: (examId) => call('load_draft', { examId }),
  clearDraft: (examId) => call('clear_draft', { examId }),
  cachePaper: (examId, paper) => call('cache_paper', { examId, paper }),
  getCachedPaper: (examId) => call('get_cached_paper', { examId }),
  deleteCachedPaper: (examId) => call('delete_cached_paper', { examId }),
  listCachedPapers: () => call('list_cached_papers', {}),
  savePractice: (examId, progress) => call('save_practice', { examId, progress }),
  loadPractice: (examId) => call('load_practice', { examId }),
  clearPractice: (examId) => call('clear_practice', { examId }),
  recordPractice: (stats) => call('record_practice', { stats }),
  loadPracticeStats: () => call('load_practice_stats', {}),
  saveLocalCache: (key, value) => call('save_local_cache', { key, value }),
  loadLocalCache: (key) => call('load_local_cache', { key }),
  probeOnline: () => call('probe_online', {}),
  isOffline: () => call('is_offline', {}),
};

// A path of the service (a picture, an installer) resolved against the
// server address; the empty text when the two make no address.
export function resolveAgainst(base, path) {
  const root = String(base || '');
  try {
    return new URL(String(path), root.endsWith('/') ? root : `${root}/`).href;
  } catch {
    return '';
  }
}

export const session = {
  user: null,
  setUser(u) { session.user = u === undefined ? null : u; },
  get id() {
    const u = session.user;
    if (!u) return 0;
    return u.id ?? u.user_id ?? 0;
  },
  get isTeacher() {
    const type = session.user ? session.user.user_type : undefined;
    return type === 'teacher' || type === 'admin' || type === 'vip';
  },
  clear() { session.user = null; },
};
