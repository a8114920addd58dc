// The answer sheet: one cell per question, made once; each drawing only
// sets what changed on a cell, so that an answer costs the same at any
// number of questions. The pages give the cells their own look.

// How many of `questions` are answered, by the page's rule.
export function answeredCount(questions, isAnswered) {
  let count = 0;
  for (const q of questions) if (isAnswered(q)) count += 1;
  return count;
}

// The numbers (from 1) of the questions not answered yet.
export function unansweredNumbers(questions, isAnswered) {
  const out = [];
  questions.forEach((q, i) => { if (!isAnswered(q)) out.push(i + 1); });
  return out;
}

// The class of a cell: `base`, then the state. On exam taking's sheet a
// mark stands for the cell instead of the answer (`markHidesAnswer`); the
// booklet's card shows both.
export function cellClass(base, { answered, marked, current }, { markHidesAnswer = false } = {}) {
  let cls = base;
  if (marked && markHidesAnswer) cls += ' marked';
  else {
    if (answered) cls += ' answered';
    if (marked) cls += ' marked';
  }
  if (current) cls += ' cur';
  return cls;
}

// A text or class that stays the same is not written again: a keystroke
// then lays out only what it changed.
export function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

export function setClass(node, cls) {
  if (node.className !== cls) node.className = cls;
}

// Scrolls `grid` the least that shows `cell` whole.
export function keepCellInView(grid, cell) {
  if (cell.offsetTop < grid.scrollTop) grid.scrollTop = cell.offsetTop;
  else if (cell.offsetTop + cell.offsetHeight > grid.scrollTop + grid.clientHeight) {
    grid.scrollTop = cell.offsetTop + cell.offsetHeight - grid.clientHeight;
  }
}

// Question id to the cells showing it (two questions may share an id).
export function cellsById(ids, cells) {
  const out = new Map();
  ids.forEach((id, i) => {
    if (!out.has(id)) out.set(id, []);
    out.get(id).push(cells[i]);
  });
  return out;
}
