// The booklet's layout without a document: the sections of a paper and
// their headers, the lines of a writing area, the placement of measured
// blocks on pages, the paper's scale in the window, and the booklet's
// rule for an answered question. Loads without a document;
// `sectionHeaderBlock` alone makes an element, when called.

import { el, fmtScore, htmlToText } from '../../ui.js';
import { optionLetter as paperLetter } from '../../exam/paper.js';
import { bookletRules } from '../../exam/draft.js';

export { normQ } from '../../exam/paper.js';

export const PAGE_BUDGET = 758;
export const LINE_PX = 28;
export const PAPER_W = 1240;
export const PAPER_H = 877;
const MIN_SHRUNK_LINES = 4;
// Room kept below a shrunk writing area for the block's own bottom padding.
const SHRINK_SLACK = 14;

export const SECTION_DEFS = Object.freeze({
  single_choice: { name: '单选题', instruction: '在每小题给出的四个选项中，只有一项是符合题目要求的。' },
  multiple_choice: { name: '多选题', instruction: '在每小题给出的选项中，有多项符合题目要求，全部选对得满分，错选、多选不得分。' },
  true_false: { name: '判断题', instruction: '判断下列命题是否正确，正确的填“√”，错误的填“×”。' },
  fill_blank: { name: '填空题', instruction: '请将答案填写在题中横线上。' },
  text: { name: '简答题', instruction: '解答应写出文字说明、证明过程或演算步骤。' },
  material: { name: '材料分析题', instruction: '阅读材料，回答下列问题。' },
});

export const SUBJECT_NAMES = Object.freeze({
  math: '数学', chinese: '语文', english: '英语', physics: '物理', chemistry: '化学', biology: '生物',
  history: '历史', geography: '地理', politics: '政治', computer_science: '计算机科学',
  information_technology: '信息技术', general_technology: '通用技术', other: '其他',
});

// The name of a subject code; an unknown code stands for itself.
export function subjectName(code) {
  return Object.prototype.hasOwnProperty.call(SUBJECT_NAMES, code) ? SUBJECT_NAMES[code] : code;
}

export function cnNum(n) {
  const digits = '一二三四五六七八九';
  if (!Number.isInteger(n) || n < 1 || n > 99) return String(n);
  if (n < 10) return digits[n - 1];
  if (n === 10) return '十';
  if (n < 20) return `十${digits[n - 11]}`;
  const unit = n % 10;
  return `${digits[Math.floor(n / 10) - 1]}十${unit ? digits[unit - 1] : ''}`;
}

function clampLines(score, min, max, fallback) {
  const n = Math.round(Number(score));
  if (!Number.isFinite(n) || n === 0) return fallback;
  return Math.min(max, Math.max(min, n));
}

// Ruled lines of a text question's writing area, and of a material
// sub-question's.
export function linesForScore(score) {
  return clampLines(score, 8, 24, 12);
}

export function subLinesForScore(score) {
  return clampLines(score, 6, 16, 8);
}

// The points a question counts for in its section: a material question's
// are its sub-questions'.
export function sectionScore(q) {
  if (q.qtype === 'material') return q.sub_questions.reduce((sum, s) => sum + (Number(s.score) || 0), 0);
  return Number(q.score) || 0;
}

// Runs of one kind in paper order, numbered from 1.
export function buildSections(questions) {
  const sections = [];
  questions.forEach((q) => {
    const last = sections[sections.length - 1];
    if (last && last.kind === q.qtype) {
      last.questions.push(q);
      return;
    }
    sections.push({ no: sections.length + 1, kind: q.qtype, questions: [q] });
  });
  return sections.map((s) => {
    const def = SECTION_DEFS[s.kind] || SECTION_DEFS.text;
    let name = def.name;
    const typeName = htmlToText(s.questions[0].type_name);
    if (s.kind === 'text' && typeName) name = `${typeName.replace(/题$/, '')}题`;
    const scores = s.questions.map(sectionScore);
    const total = scores.reduce((a, b) => a + b, 0);
    const even = scores.every((x) => Math.abs(x - scores[0]) <= 0.001);
    return {
      no: s.no,
      kind: s.kind,
      name,
      instruction: def.instruction,
      ids: s.questions.map((q) => q.id),
      count: s.questions.length,
      total,
      perScore: even ? scores[0] : null,
    };
  });
}

export function sectionHeaderText(section) {
  const per = section.perScore === null ? '' : `每小题 ${fmtScore(section.perScore)} 分，`;
  return `${cnNum(section.no)}、${section.name}（本大题共 ${section.count} 小题，${per}共 ${fmtScore(section.total)} 分。${section.instruction}）`;
}

export function sectionHeaderBlock(section) {
  return el('div', { class: 'sim-section' }, sectionHeaderText(section));
}

// Places blocks on pages. `items` are {height, header, areaLines} (the
// line count of the block's first writing area, 0 without one);
// `shrink(i, lines)` gives that area `lines` lines and returns the block's
// new height. Returns the pages as lists of block indices.
export function placeBlocks(items, shrink = () => 0, budget = PAGE_BUDGET) {
  const pages = [[]];
  let used = 0;
  const newPage = () => { pages.push([]); used = 0; };
  for (let i = 0; i < items.length; i++) {
    const item = items[i];
    const page = pages[pages.length - 1];
    const height = Number(item.height) || 0;
    if (used + height <= budget) {
      const next = items[i + 1];
      if (item.header && page.length && next && used + height + (Number(next.height) || 0) > budget) {
        newPage();
        pages[pages.length - 1].push(i);
        used = height;
      } else {
        page.push(i);
        used += height;
      }
      continue;
    }
    if (page.length) {
      newPage();
      i--;
      continue;
    }
    if (item.areaLines > 0) {
      const other = height - item.areaLines * LINE_PX;
      const lines = Math.floor((budget - other - SHRINK_SLACK) / LINE_PX);
      if (lines >= MIN_SHRUNK_LINES) {
        page.push(i);
        used = Number(shrink(i, lines)) || 0;
        continue;
      }
    }
    // Alone on its page, cut off at the bottom edge; nothing joins it.
    page.push(i);
    used = Infinity;
  }
  return pages;
}

export function paperScale(width, height) {
  return Math.min((height * 0.9) / PAPER_H, (width * 0.94) / PAPER_W, 1);
}

// The time panel stands over the desk at the top right. In a small window
// the centred paper reaches under it, and the panel would hide the right
// page's text (section headers, mark flags). Then the paper moves left until
// only its outer margin lies under the panel, and when its left edge would
// leave the window, it is made smaller as well. `panel` is the panel's box
// in the root ({left, bottom}); the result is the scale and the horizontal
// offset of the paper's centre in pixels.
const PAGE_OUTER_MARGIN = 60; // px at scale 1, the right page's margin beside the panel
const PANEL_GAP = 16;         // px between the text and the panel, room for the tilt
const DESK_EDGE = 12;         // px of desk left of the paper at least
export function paperPlacement(width, height, panel) {
  const scale = paperScale(width, height);
  if (!panel || !(panel.left > 0)) return { scale, shift: 0 };
  const limit = panel.left - PANEL_GAP;
  const textHalf = PAPER_W / 2 - PAGE_OUTER_MARGIN;
  const clearBelow = height / 2 - (PAPER_H / 2) * scale >= panel.bottom + PANEL_GAP;
  if (clearBelow || width / 2 + textHalf * scale <= limit) return { scale, shift: 0 };
  const fitted = Math.min(scale, (limit - DESK_EDGE) / (textHalf + PAPER_W / 2));
  return { scale: fitted, shift: limit - (width / 2 + textHalf * fitted) };
}

// This page's rule: a question with sub-questions counts only once every
// one of them is answered.
export function isAnsweredSim(q, value) {
  return bookletRules.isAnswered(q, value);
}

// The letter of option `i` on the paper; past H a dot.
export function optionLetter(i) {
  return paperLetter(i) ?? '·';
}

// What the bracket before a choice question's stem shows of its answer.
export function bracketText(kind, v) {
  if (kind === 'single_choice') return Number.isInteger(v) ? optionLetter(v) : '';
  if (kind === 'multiple_choice') return Array.isArray(v) ? v.map((i) => optionLetter(i)).join('') : '';
  if (kind === 'true_false') return v === '正确' ? '√' : v === '错误' ? '×' : '';
  return '';
}
