// The plugin host: loads every installed plugin at start-up (its pages go to
// the router, its style sheets into the document, its record into the
// registry the shell builds menus from), and runs the install, update and
// uninstall flows of the plugin market. The host side only checks and places
// files; plugin code runs here, in the page.

import { api } from './api.js';
import { register, unregister } from './router.js';
import { failureText, toastErr } from './ui.js';
import {
  registerActivePlugin, unregisterPlugin, isPluginActive, getActivePlugins, isUsableRoute,
} from './plugin-state.js';

// An activation that has not settled by then counts as failed, so that one
// plugin that hangs (a top-level await that never ends, an import that never
// answers) can neither hold up the others nor keep the router from starting.
const ACTIVATION_TIMEOUT_MS = 5000;
const TIMEOUT_TEXT = `激活超时（${ACTIVATION_TIMEOUT_MS / 1000} 秒内未完成）`;

// Told whenever the registry may have changed (the boot module hands in the
// shell's rebuild, since the shell caches its menu).
let registryChanged = () => {};

export function onRegistryChange(fn) {
  registryChanged = typeof fn === 'function' ? fn : () => {};
}

const PROBE_PATH = '/__probe__';
const MISMATCH = /^包内插件标识（.*）与目录（.*）不符$/s;

function bridge() {
  const host = globalThis.velmorHost;
  return host && typeof host.call === 'function' && typeof host.assetUrl === 'function' ? host : null;
}

// The kit's failure text; a value whose message is empty reads as its
// string form ("Error" for an Error without a message), so that the plugin
// messages always name something after their colon.
export function errMsg(e) {
  const text = failureText(e);
  return text || (e === null || e === undefined ? '' : String(e));
}

// Each segment of the path is percent-encoded, so that folder names holding
// "#", "%", "?" or spaces still name the file; the separators stay as they
// are, because the module loader refuses URLs with encoded slashes.
function encodePath(path) {
  return path.split('/').map((seg) => encodeURIComponent(seg).replace(/%3A/gi, ':')).join('/');
}

function originOf(url) {
  const m = /^[a-z][a-z0-9+.-]*:\/\/[^/?#]*/i.exec(url);
  if (m) return m[0];
  const origin = new URL(url).origin;
  if (!origin || origin === 'null') throw new Error('no origin');
  return origin;
}

export function toAssetUrl(path) {
  const host = bridge();
  try {
    const p = String(path).replace(/\\/g, '/').replace(/\/+$/, '');
    const posixAbsolute = p.startsWith('/');
    const origin = originOf(host.assetUrl(PROBE_PATH));
    // The asset protocol drops the first "/" of the URL path, hence the
    // second one for POSIX absolute paths.
    return `${origin}/${posixAbsolute ? '/' : ''}${encodePath(p.replace(/^\/+/, ''))}`;
  } catch (_) {
    return host.assetUrl(path);
  }
}

async function pluginsRoot() {
  const info = await api.getDataLocation();
  const current = String(info && info.current !== undefined && info.current !== null ? info.current : '');
  return `${current.replace(/[\\/]+$/, '')}/plugins`;
}

// The absolute path of a relative import specifier of the file `from`.
function resolveRelPath(from, specifier) {
  const parts = String(from).replace(/\\/g, '/').split('/');
  parts.pop();
  for (const seg of String(specifier).split('/')) {
    if (seg === '.' || seg === '') continue;
    if (seg === '..') parts.pop();
    else parts.push(seg);
  }
  let out = parts.join('/');
  if (!out.startsWith('/') && !/^[A-Za-z]:/.test(out)) out = `/${out}`;
  return out;
}

// Loads an entry module from its text when the asset protocol cannot serve
// it (a data folder chosen after start-up lies outside its scope). Relative
// imports are pointed at their asset URLs; bare names still resolve through
// the page's import map, which applies to Blob modules as well.
async function importEntryViaBlob(folder, entry) {
  const entryPath = `${folder}/${entry}`;
  let text;
  try {
    text = await api.readFileText(entryPath);
  } catch (e) {
    throw new Error(errMsg(e));
  }
  if (typeof text !== 'string') throw new Error('入口源码读取失败');
  const rewritten = text.replace(/\bfrom(\s*)(['"])(\.\.?\/[^'"\r\n]*)\2/g,
    (_, space, quote, spec) => `from${space}${quote}${toAssetUrl(resolveRelPath(entryPath, spec))}${quote}`);
  const url = URL.createObjectURL(new Blob([rewritten], { type: 'text/javascript' }));
  try {
    return await import(url);
  } finally {
    URL.revokeObjectURL(url);
  }
}

// Activates one manifest. `live()` turns false when the caller gave up on
// this activation (time limit): a late import then registers nothing.
async function activate(manifest, live = () => true) {
  if (!bridge()) throw new Error('仅在客户端环境可加载插件');
  if (!manifest || !manifest.id || !manifest.entry) throw new Error('manifest 不完整');
  const id = String(manifest.id);
  const entry = String(manifest.entry).replace(/\\/g, '/');
  const folder = `${await pluginsRoot()}/${id}`;

  let mod;
  try {
    mod = await import(toAssetUrl(`${folder}/${entry}`));
  } catch (_) {
    mod = await importEntryViaBlob(folder, entry);
  }
  if (!live()) return;

  const def = mod ? mod.default : undefined;
  if (!def || !Array.isArray(def.routes) || def.routes.length === 0) throw new Error('入口模块缺少 default.routes');

  for (const route of def.routes) {
    if (!isUsableRoute(route)) continue;
    register(String(route.name), route.render, { shell: route.shell || 'study', noShell: !!route.noShell });
  }

  const cssLinks = [];
  const sheets = Array.isArray(manifest.css) ? manifest.css : [];
  sheets.forEach((sheet, n) => {
    if (typeof sheet !== 'string' || !sheet) return;
    const linkId = `plugin-css-${id}-${n}`;
    if (!document.getElementById(linkId)) {
      const link = document.createElement('link');
      link.id = linkId;
      link.rel = 'stylesheet';
      link.href = toAssetUrl(`${folder}/${sheet}`);
      document.head.appendChild(link);
    }
    cssLinks.push(linkId);
  });

  registerActivePlugin(id, { manifest, def, cssLinks });
}

function activateWithLimit(manifest) {
  let live = true;
  let timer = 0;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => { live = false; reject(new Error(TIMEOUT_TEXT)); }, ACTIVATION_TIMEOUT_MS);
  });
  return Promise.race([activate(manifest, () => live), limit]).finally(() => clearTimeout(timer));
}

// Removes what activation added. Only the routes activation registered are
// removed: a skipped entry that names a core route must not take it away.
// Returns what reinstate() needs to put it back, or null when not active.
function deactivate(id) {
  const key = String(id);
  if (!isPluginActive(key)) return null;
  const record = getActivePlugins().find((r) => String(r?.manifest?.id) === key);
  const routes = Array.isArray(record?.def?.routes) ? record.def.routes : [];
  for (const route of routes) {
    if (isUsableRoute(route)) unregister(String(route.name));
  }
  const links = [];
  for (const linkId of record?.cssLinks || []) {
    const link = document.getElementById(linkId);
    if (link) { links.push(link); link.remove(); }
  }
  unregisterPlugin(key);
  return { key, record, links };
}

// Puts a deactivated plugin back as it was, from the module still in memory:
// an update whose package never reached the plugin's folder leaves the
// installed version in place, so it stays active too.
function reinstate(saved) {
  if (!saved || !saved.record || isPluginActive(saved.key)) return;
  for (const route of saved.record.def.routes) {
    if (!isUsableRoute(route)) continue;
    register(String(route.name), route.render, { shell: route.shell || 'study', noShell: !!route.noShell });
  }
  for (const link of saved.links) {
    if (!document.getElementById(link.id)) document.head.appendChild(link);
  }
  registerActivePlugin(saved.key, saved.record);
}

export async function activateAll() {
  try {
    if (!bridge()) return;
    let list;
    try {
      list = await bridge().call('plugin_list_installed', {});
    } catch (e) {
      toastErr(`插件系统初始化失败：${errMsg(e)}`);
      return;
    }
    const manifests = Array.isArray(list) ? list : [];
    for (const m of manifests) {
      try {
        await activateWithLimit(m);
      } catch (e) {
        toastErr(`插件「${(m && (m.name || m.id)) || ''}」加载失败：${errMsg(e)}`);
      }
    }
  } catch (_) {
    // Start-up never stops for a plugin.
  }
}

export async function installPlugin(item) {
  const host = bridge();
  if (!host) throw new Error('仅在客户端环境可安装插件');
  const key = String(item && item.key !== undefined && item.key !== null ? item.key : '');
  const previous = deactivate(key);
  let changed = previous !== null;
  try {
    let download;
    try {
      download = await host.call('plugin_download', {
        path: item.download_url,
        sha256: item.sha256 === undefined || item.sha256 === null ? null : item.sha256,
      });
    } catch (e) {
      reinstate(previous);
      throw new Error(`下载失败：${errMsg(e)}`);
    }
    let manifest;
    try {
      // The host refuses a package that names another plugin before it
      // touches any plugin folder, so neither that plugin nor this one
      // changes; its refusal is the mismatch text itself.
      manifest = await host.call('plugin_install', { tmpPath: download.path, expectedId: key });
    } catch (e) {
      // A refused package never touches the installed version.
      reinstate(previous);
      const text = errMsg(e);
      throw new Error(MISMATCH.test(text) ? text : `解压安装失败：${text}`);
    }
    changed = true;
    try {
      await activateWithLimit(manifest);
    } catch (e) {
      throw new Error(`插件激活失败：${errMsg(e)}`);
    }
    return manifest;
  } finally {
    // The shell caches its menu; rebuild it whenever the registry may differ.
    if (changed) registryChanged();
  }
}

export async function uninstallPlugin(id) {
  const host = bridge();
  if (!host) throw new Error('仅在客户端环境可卸载插件');
  try {
    deactivate(id);
    try {
      await host.call('plugin_uninstall', { id: String(id) });
    } catch (e) {
      throw new Error(`卸载失败：${errMsg(e)}`);
    }
  } finally {
    registryChanged();
  }
}
