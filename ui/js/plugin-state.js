// The registry of active plugins and the table of routes that known plugins
// provide. It imports neither the router nor the shell, so that both of them,
// the boot module and the market can import it without a cycle.

// Plugin id -> {manifest, def, cssLinks}. Insertion order is activation order,
// which decides menu ties, the footer-button order and the shell-kind owner.
const active = new Map();

const DEFAULT_MENU_ORDER = 500;

// Route name -> display name of the plugin that provides it. A newly
// published plugin gets its rows with the next client release.
export const KNOWN_PLUGIN_ROUTES = Object.freeze({
  in_progress: '学习记录',
  history: '学习记录',
  review: '学习记录',
  wrongbook: '学习记录',
  knowledge: '知识树',
  offline: '本地题库',
  questionbank: '教学工具',
  upload: '教学工具',
  'guild/hall': '冒险公会',
  'guild/publish': '冒险公会',
  'guild/mytasks': '冒险公会',
  'guild/stories': '冒险公会',
  'guild/write': '冒险公会',
  'guild/myarticles': '冒险公会',
  'guild/adventurer': '冒险公会',
  'guild/team': '冒险公会',
  'guild/team-detail': '冒险公会',
});

export function registerActivePlugin(id, record) {
  active.set(String(id), record);
}

export function unregisterPlugin(id) {
  active.delete(String(id));
}

export function isPluginActive(id) {
  return active.has(String(id));
}

function byCodeUnits(a, b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

export function getActivePlugins() {
  return [...active.values()].sort((a, b) => byCodeUnits(String(a.manifest?.id ?? ''), String(b.manifest?.id ?? '')));
}

function routesOf(record) {
  const routes = record?.def?.routes;
  return Array.isArray(routes) ? routes : [];
}

// The routes the loader registers with the router: a name and a renderer.
export function isUsableRoute(route) {
  return !!route && !!route.name && typeof route.render === 'function';
}

export function pluginMenuEntries() {
  const entries = [];
  for (const record of active.values()) {
    for (const route of routesOf(record)) {
      // A route the router never got would only lead to "page not found".
      if (!isUsableRoute(route) || !route.menu) continue;
      if ((route.shell || 'study') !== 'study') continue;
      const order = Number.isFinite(route.menu.order) ? route.menu.order : DEFAULT_MENU_ORDER;
      entries.push({ page: String(route.name), title: route.menu.title, iconSvg: route.menu.icon, order });
    }
  }
  // Array sort is stable: equal orders keep activation order, then route order.
  return entries.sort((a, b) => a.order - b.order);
}

export function pluginFooterButtons() {
  const buttons = [];
  for (const record of active.values()) {
    const button = record?.def?.footerButton;
    if (button && button.title && button.route) buttons.push(button);
  }
  return buttons;
}

export function getShellKind(kind) {
  for (const record of active.values()) {
    const shellKind = record?.def?.shellKind;
    if (shellKind && shellKind.kind === kind) return shellKind;
  }
  return null;
}

export function knownRoutePlugin(name) {
  if (!name) return null;
  const text = String(name);
  const own = (key) => (Object.prototype.hasOwnProperty.call(KNOWN_PLUGIN_ROUTES, key) ? KNOWN_PLUGIN_ROUTES[key] : null);
  const exact = own(text);
  if (exact) return exact;
  const parts = text.split('/');
  for (let i = parts.length - 1; i >= 1; i--) {
    const hit = own(parts.slice(0, i).join('/'));
    if (hit) return hit;
  }
  return null;
}
