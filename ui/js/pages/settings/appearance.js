// The appearance tab: the built-in looks, the imported themes (import,
// delete, the template to write one) and, below them, the theme market.

import { api } from '../../api.js';
import { el, toastOk, toastErr, confirmModal, oneAtATime, b64Text, failureText } from '../../ui.js';
import {
  THEME_KEY, validateTheme, applyTheme, applyBuiltIn, persistTheme, themeTemplate,
} from '../../theme.js';
import { text, isPlainObject, tabHead } from './common.js';
import { THEMES, currentChoice, swatchColours, dots, storedThemes } from './looks.js';
import { renderThemeMarket } from './theme-market.js';

function lookCard({ name, colours, badge, badgeKind = '', inUse = false, onPick }) {
  return el('button', { class: inUse ? 'look-card in-use' : 'look-card', type: 'button', onclick: onPick },
    dots(colours, 'look-dots'),
    el('div', { class: 'look-name' }, name),
    badge ? el('div', { class: `look-badge ${badgeKind}`.trim() }, badge) : null);
}

export function appearanceTab(panel, ctx) {
  const showAgain = () => ctx.show('appearance');
  const choice = currentChoice();
  const builtIn = el('div', { class: 'look-grid' }, THEMES.map((t) => el('div', { class: 'look-item' }, lookCard({
    name: t.name,
    colours: t.swatches,
    badge: choice === t.id ? '当前使用' : null,
    inUse: choice === t.id,
    onPick: () => {
      applyBuiltIn(t.id);
      persistTheme(t.id);
      toastOk(`已切换：${t.name}`);
      showAgain();
    },
  }))));
  const imported = el('div', { class: 'look-imported' });
  const marketZone = el('div', { class: 'tm-zone' });
  const market = {
    catalog: null, categories: [], offline: false, mode: 'all', category: '', installed: new Set(), baseUrl: null,
  };
  const importButton = el('button', { class: 'btn sm', type: 'button', onclick: oneAtATime(() => importFromFile(showAgain)) }, '📥 导入主题');
  const exportButton = el('button', { class: 'btn sm', type: 'button', onclick: oneAtATime(exportTemplate) }, '📤 导出主题模板');
  const refresh = el('button', { class: 'btn sm', type: 'button', onclick: () => renderThemeMarket(marketZone, market, true, showAgain) }, '🔄 刷新');
  panel.append(
    tabHead('外观', '选择底色或导入主题包，即时生效'),
    builtIn,
    el('div', { class: 'look-section' }, el('h3', null, '已导入主题'), el('div', { class: 'look-section-actions' }, importButton, exportButton)),
    imported,
    el('div', { class: 'look-section' }, el('h3', null, '主题包市场'), el('div', { class: 'look-section-actions' }, refresh)),
    marketZone);
  fillImported(imported, choice, showAgain);
  renderThemeMarket(marketZone, market, false, showAgain);
}

async function fillImported(zone, choice, showAgain) {
  const list = await storedThemes();
  if (!list.length) {
    zone.replaceChildren(el('div', { class: 'look-empty' }, '还没有导入主题。选择 .json 主题包（可先「导出主题模板」了解格式）'));
    return;
  }
  zone.replaceChildren(el('div', { class: 'look-grid' }, list.map((pkg) => {
    const errs = validateTheme(pkg);
    const valid = errs.length === 0;
    const name = text(pkg.name);
    const inUse = valid && choice === `custom:${pkg.id}`;
    const card = lookCard({
      name: `${name}${pkg.mode === 'dark' ? ' · 深色' : ''}`,
      colours: swatchColours(pkg.swatches),
      badge: inUse ? '当前使用' : valid ? null : '校验失败',
      badgeKind: valid ? '' : 'invalid',
      inUse,
      onPick: () => {
        if (!valid) {
          toastErr(`主题包校验失败：${errs[0]}`);
          return;
        }
        applyTheme(pkg);
        persistTheme(`custom:${pkg.id}`);
        toastOk(`已切换：${name}`);
        showAgain();
      },
    });
    const remove = el('button', { class: 'look-del', type: 'button', title: '删除此主题', 'aria-label': '删除此主题' }, '×');
    remove.addEventListener('click', () => confirmModal('删除主题', `确定删除主题「${name}」吗？（不影响其他数据）`, async () => {
      await api.deleteTheme(text(pkg.id));
      if (currentChoice() === `custom:${pkg.id}`) {
        try { localStorage.removeItem(THEME_KEY); } catch { /* nothing stored to drop */ }
        applyBuiltIn('light');
      }
      toastOk('已删除');
      showAgain();
    }, '删除', 'danger'));
    return el('div', { class: 'look-item' }, card, remove);
  })));
}

async function importFromFile(showAgain) {
  let picked;
  try {
    picked = await window.velmorHost.dialog.open({
      directory: false, multiple: false, filters: [{ name: '澜序主题包', extensions: ['vtheme', 'json'] }],
    });
  } catch (error) {
    toastErr(`打开文件选择器失败：${failureText(error)}`);
    return;
  }
  const path = Array.isArray(picked) ? picked[0] : picked;
  if (typeof path !== 'string' || !path) return;
  let theme;
  try {
    theme = await api.importTheme(path);
  } catch (error) {
    toastErr(`导入失败：${failureText(error)}`);
    return;
  }
  const errs = validateTheme(theme);
  if (errs.length) {
    // The host stored it by its own rules; the page refuses it, so it goes
    // again and never shows in the list.
    if (isPlainObject(theme) && typeof theme.id === 'string') {
      try { await api.deleteTheme(theme.id); } catch { /* nothing stored */ }
    }
    toastErr(`主题包校验失败：${errs[0]}`);
    return;
  }
  toastOk(`已导入：${theme.name}`);
  showAgain();
}

async function exportTemplate() {
  try {
    await api.exportFile('我的主题.vtheme', b64Text(themeTemplate()), '澜序主题包', ['vtheme']);
    toastOk('模板已导出，按说明填好后即可导入');
  } catch (error) {
    toastErr(`导出失败：${failureText(error)}`);
  }
}
