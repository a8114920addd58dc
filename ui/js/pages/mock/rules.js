// The exam room's keys: the developer tools stay shut on this page at all
// times; while the exam runs the context menu is refused and the arrow
// keys, M and C work the paper, unless a field has the focus. What a key
// does is reported through `on`.

function isTypingTarget(node) {
  if (!node || node === document.body) return false;
  const tag = node.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || node.isContentEditable === true;
}

// `on`: running() (whether the exam runs), refused(text) (a blocked key
// or menu while it runs), turn(step), mark(), card().
export function watchRoomKeys(scope, on) {
  scope.listen(document, 'keydown', (ev) => {
    const key = String(ev.key || '');
    if (key === 'F12' || (ev.ctrlKey && ev.shiftKey && key.toLowerCase() === 'i')) {
      ev.preventDefault();
      ev.stopPropagation();
      if (on.running()) on.refused('考试期间禁止打开开发者工具');
      return;
    }
    if (!on.running() || ev.ctrlKey || ev.metaKey || ev.altKey || isTypingTarget(document.activeElement)) return;
    if (key === 'ArrowLeft') on.turn(-1);
    else if (key === 'ArrowRight') on.turn(1);
    else if (key.toLowerCase() === 'm') on.mark();
    else if (key.toLowerCase() === 'c') on.card();
    else return;
    ev.preventDefault();
  }, true);
  scope.listen(document, 'contextmenu', (ev) => {
    if (!on.running()) return;
    ev.preventDefault();
    on.refused('考试期间禁止使用右键菜单');
  });
}
