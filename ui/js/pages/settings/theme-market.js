// The theme market of the appearance tab: the catalog (cached for offline
// use), its filters, the cards, the preview and the download of a package.

import { api } from '../../api.js';
import { el, toastOk, modal, htmlToText } from '../../ui.js';
import { validateTheme, applyTheme, persistTheme } from '../../theme.js';
import { catalogEntries, categoryNames } from '../../versions.js';
import { text, isPlainObject } from './common.js';
import {
  INCOMPLETE_PACKAGE, currentChoice, swatchColours, dots, readThemeVersions, recordThemeVersion, storedThemes,
  entryState,
} from './looks.js';

const THEMES_API = 'backend/api/themes.php';
const CATALOG_CACHE_KEY = 'theme_catalog_cache';

async function loadCatalog(market) {
  try {
    const env = await api.get(THEMES_API, { action: 'list' });
    const data = env && isPlainObject(env.data) ? env.data : {};
    const themes = catalogEntries(data.themes);
    const categories = categoryNames(data.categories);
    if (themes.length) api.saveLocalCache(CATALOG_CACHE_KEY, { themes, categories }).catch(() => {});
    Object.assign(market, { catalog: themes, categories, offline: false });
  } catch {
    let cached = null;
    try { cached = await api.loadLocalCache(CATALOG_CACHE_KEY); } catch { cached = null; }
    const value = isPlainObject(cached) ? cached : {};
    Object.assign(market, { catalog: catalogEntries(value.themes), categories: categoryNames(value.categories), offline: true });
  }
}

export async function renderThemeMarket(zone, market, force, showAgain) {
  zone.replaceChildren(el('div', { class: 'tm-note' }, '目录加载中…'));
  if (force || market.catalog === null) await loadCatalog(market);
  if (market.baseUrl === null) {
    try {
      const config = await api.getConfig();
      market.baseUrl = config && typeof config.base_url === 'string' ? config.base_url : '';
    } catch {
      market.baseUrl = '';
    }
  }
  market.installed = new Set((await storedThemes()).map((p) => p.id));
  if (!market.catalog.length) {
    zone.replaceChildren(el('div', { class: 'tm-note' }, market.offline ? '当前离线，且暂无缓存的市场目录' : '市场上还没有上架的主题包'));
    return;
  }
  const rerender = () => renderThemeMarket(zone, market, false, showAgain);
  const tab = (label, active, onClick) =>
    el('button', { class: active ? 'tm-tab active' : 'tm-tab', type: 'button', onclick: onClick }, label);
  const toolbar = el('div', { class: 'tm-toolbar' },
    [['all', '全部'], ['light', '浅色'], ['dark', '深色']].map(([mode, label]) =>
      tab(label, market.mode === mode, () => { market.mode = mode; rerender(); })),
    market.categories.length ? [
      el('span', { class: 'tm-sep' }),
      tab('全部分类', market.category === '', () => { market.category = ''; rerender(); }),
      market.categories.map((c) => tab(c, market.category === c, () => {
        market.category = market.category === c ? '' : c;
        rerender();
      })),
    ] : null);
  const shown = market.catalog.filter((t) => (market.mode === 'all' || t.mode === market.mode)
    && (!market.category || t.category === market.category));
  if (!shown.length) {
    zone.replaceChildren(toolbar, el('div', { class: 'tm-note' }, '该筛选条件下暂无主题包'));
    return;
  }
  const choice = currentChoice();
  const versions = readThemeVersions();
  const grid = el('div', { class: 'tm-grid' }, shown.map((t) =>
    marketCard(t, market, entryState(t, market.installed, choice, versions), showAgain)));
  if (market.offline) {
    zone.replaceChildren(toolbar, el('div', { class: 'tm-offline' }, '当前离线，仅显示缓存的市场目录；下载应用需要联网'), grid);
  } else {
    zone.replaceChildren(toolbar, grid);
  }
}

// A preview picture's address: the server address without a trailing "/",
// "/" and the path; nothing without a server address.
function previewUrl(baseUrl, path) {
  if (!baseUrl || typeof path !== 'string' || !path) return '';
  return `${baseUrl.replace(/\/+$/, '')}/${path}`;
}

function previewImages(t) {
  return Array.isArray(t.preview_images) ? t.preview_images.filter((p) => typeof p === 'string' && p !== '') : [];
}

function coverGradient(colours) {
  const stops = colours.length > 1 ? colours : [colours[0], colours[0]];
  return `linear-gradient(135deg, ${stops.join(', ')})`;
}

function factsLine(t) {
  const author = text(t.author);
  const count = text(t.download_count) || '0';
  return `v${text(t.version)} · ${text(t.file_size_text)}${author ? ` · ${author}` : ''} · ${count} 次下载`;
}

function marketCard(t, market, state, showAgain) {
  const cover = el('div', { class: 'tm-cover' });
  cover.style.backgroundImage = coverGradient(swatchColours(t.swatches));
  const first = previewUrl(market.baseUrl, previewImages(t)[0]);
  if (first) {
    const picture = el('img', { class: 'tm-cover-img', alt: '' });
    picture.addEventListener('error', () => { picture.hidden = true; });
    picture.src = first;
    cover.appendChild(picture);
  }
  cover.appendChild(el('span', { class: 'tm-mode' }, t.mode === 'dark' ? '深色' : '浅色'));
  const badge = state.inUse ? ['使用中', '']
    : state.updatable ? ['可更新', 'update'] : state.installed ? ['已安装', 'installed'] : null;
  if (badge) cover.appendChild(el('span', { class: `tm-state ${badge[1]}`.trim() }, badge[0]));
  const category = text(t.category);
  return el('button', { class: 'tm-card', type: 'button', onclick: () => openPreview(t, market, state, showAgain) },
    cover,
    el('div', { class: 'tm-body' },
      el('div', { class: 'tm-name' }, text(t.name) || t.key),
      el('div', { class: 'tm-facts' }, factsLine(t)),
      el('div', { class: 'tm-tags' }, category ? el('span', { class: 'tm-tag' }, category) : null, el('span', { class: 'tm-tag' }, t.key)),
      el('div', { class: 'tm-desc' }, htmlToText(text(t.description)))));
}

function carousel(urls) {
  const box = el('div', { class: 'tm-carousel' });
  if (!urls.length) return box;
  let index = 0;
  const picture = el('img', { class: 'tm-slide', alt: '' });
  picture.addEventListener('error', () => { picture.hidden = true; });
  const dotRow = el('div', { class: 'tm-dots' }, urls.map(() => el('span', { class: 'tm-dot' })));
  const showSlide = (i) => {
    index = (i + urls.length) % urls.length;
    picture.hidden = false;
    picture.src = urls[index];
    [...dotRow.children].forEach((dot, k) => dot.classList.toggle('current', k === index));
  };
  box.appendChild(picture);
  if (urls.length > 1) {
    box.append(
      el('button', { class: 'tm-step prev', type: 'button', 'aria-label': '上一张', onclick: () => showSlide(index - 1) }, '‹'),
      el('button', { class: 'tm-step next', type: 'button', 'aria-label': '下一张', onclick: () => showSlide(index + 1) }, '›'));
  }
  showSlide(0);
  return urls.length > 1 ? el('div', { class: 'tm-carousel-wrap' }, box, dotRow) : box;
}

function openPreview(t, market, state, showAgain) {
  const urls = market.baseUrl ? previewImages(t).map((p) => previewUrl(market.baseUrl, p)) : [];
  const author = text(t.author);
  const description = htmlToText(text(t.description));
  const body = el('div', { class: 'tm-preview' },
    carousel(urls),
    el('p', { class: 'tm-preview-desc' }, description || '（暂无介绍）'),
    el('div', { class: 'tm-preview-facts' },
      el('span', null, `版本 v${text(t.version)}`),
      el('span', null, t.mode === 'dark' ? '深色模式' : '浅色模式'),
      author ? el('span', null, `作者 ${author}`) : null,
      text(t.file_size_text) ? el('span', null, text(t.file_size_text)) : null,
      el('span', null, `${text(t.download_count) || '0'} 次下载`)),
    dots(swatchColours(t.swatches, 6), 'tm-preview-dots'),
    state.inUse && !state.updatable ? el('div', { class: 'tm-in-use' }, '✓ 当前正在使用此主题') : null);
  // Offline the page refuses every download itself, updates included.
  const download = () => {
    if (market.offline) throw new Error('当前离线，请联网后再下载主题包');
    return downloadAndApply(t, showAgain);
  };
  const actions = [];
  if (state.updatable) {
    actions.push({ label: `更新并应用（v${text(t.version)}）`, kind: 'primary', onClick: download });
    if (!state.inUse) actions.push({ label: '仍用已装版本', onClick: () => applyStored(t) });
  } else if (state.inUse) {
    // Nothing to do: the look is already the one in use.
  } else if (state.installed) {
    actions.push({ label: '应用此主题', kind: 'primary', onClick: () => applyStored(t) });
  } else {
    actions.push({
      label: market.offline ? '离线，无法下载' : '下载并应用',
      kind: 'primary',
      onClick: download,
    });
  }
  modal({ title: text(t.name) || t.key, body, actions, wide: true });
}

async function applyStored(t) {
  const pkg = (await storedThemes()).find((p) => p.id === t.key);
  if (!pkg) throw new Error('本地未找到该主题包，请重新下载');
  const errs = validateTheme(pkg);
  if (errs.length) throw new Error(`主题包校验失败：${errs[0]}`);
  applyTheme(pkg);
  persistTheme(`custom:${t.key}`);
  toastOk(`已切换：${text(t.name) || text(pkg.name)}`);
}

// The package document at the entry's address: the bare document, no
// envelope. An answer that is not a JSON object is no package.
async function fetchThemeDocument(path) {
  if (typeof path !== 'string' || !path) throw new Error(INCOMPLETE_PACKAGE);
  try {
    return await api.get(path);
  } catch (error) {
    const ok = error && typeof error.status === 'number' && error.status >= 200 && error.status < 300;
    if (ok && error.message === '响应解析失败') throw new Error(INCOMPLETE_PACKAGE);
    throw error;
  }
}

async function downloadAndApply(t, showAgain) {
  const doc = await fetchThemeDocument(t.download_url);
  if (!isPlainObject(doc) || doc.format !== 'velmor-theme' || doc.id !== t.key) throw new Error(INCOMPLETE_PACKAGE);
  const errs = validateTheme(doc);
  if (errs.length) throw new Error(`主题包校验失败：${errs[0]}`);
  // The host never overwrites a package, so the older copy goes first; it is
  // kept here and put back should the host refuse the new one.
  const older = (await storedThemes()).find((p) => p.id === doc.id) || null;
  try { await api.deleteTheme(doc.id); } catch { /* there may be no older copy */ }
  try {
    await api.importThemeText(JSON.stringify(doc));
  } catch (error) {
    if (older) {
      try { await api.importThemeText(JSON.stringify(older)); } catch { /* the refusal is what the user sees */ }
    }
    throw error;
  }
  recordThemeVersion(doc.id, t.version);
  applyTheme(doc);
  persistTheme(`custom:${doc.id}`);
  toastOk(`已应用主题：${doc.name}`);
  showAgain();
}
