// The exam room's rules: leaves of the window, the context menu, the keys
// of the paper and the developer tools, and the banner that tells.
// Methods of the page (see page.js).

import { watchLeaves, leavesEndExam, LEAVE_LIMIT } from '../../exam/leaves.js';

const BANNER_MS = 5000;
const BANNER_RED_MS = 8000;

function isTypingTarget(node) {
  if (!node || node === document.body) return false;
  const tag = node.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || node.isContentEditable === true;
}

export class Rules {
  // ---- Rules: leaves, context menu, keys, banner ----

  installRules() {
    this.stopLeaves = watchLeaves('hidden', () => {
      if (!this.running()) return;
      this.violations++;
      if (leavesEndExam(this.violations)) {
        this.forceFinish(`检测到您第 ${this.violations} 次离开考试页面，根据反作弊规则，考试已被强制终止。`);
      } else if (this.violations === 1) {
        this.showBanner(`警告：检测到您离开了考试页面，已记录 1/${LEAVE_LIMIT} 次`, false);
      } else {
        this.showBanner(`严重警告：检测到您离开了考试页面，已记录 ${this.violations}/${LEAVE_LIMIT} 次，再次离开将自动终止考试！`, true);
      }
    });
    this.listen(document, 'contextmenu', (ev) => {
      if (!this.running()) return;
      ev.preventDefault();
      this.showBanner('考试期间禁止使用右键菜单', false);
    });
  }

  onKey(ev) {
    const key = String(ev.key || '');
    if (key === 'F12' || (ev.ctrlKey && ev.shiftKey && key.toLowerCase() === 'i')) {
      ev.preventDefault();
      ev.stopPropagation();
      if (this.running()) this.showBanner('考试期间禁止打开开发者工具', false);
      return;
    }
    if (!this.running() || ev.ctrlKey || ev.metaKey || ev.altKey || isTypingTarget(document.activeElement)) return;
    if (key === 'ArrowLeft') this.flipTo(this.cur - 1);
    else if (key === 'ArrowRight') this.flipTo(this.cur + 1);
    else if (key.toLowerCase() === 'm') this.toggleMark(this.currentId);
    else if (key.toLowerCase() === 'c') this.toggleCard();
    else return;
    ev.preventDefault();
  }

  showBanner(text, red) {
    this.bannerText.textContent = text;
    this.banner.classList.toggle('red', !!red);
    this.banner.classList.add('show');
    this.cancel(this.bannerTimer);
    this.bannerTimer = this.later(() => this.hideBanner(), red ? BANNER_RED_MS : BANNER_MS);
  }

  hideBanner() {
    this.banner.classList.remove('show');
  }
}
