// The drawing surface under the scratch pads of the exam and practice pages:
// pens, an eraser, three line widths, an undo stack of pictures, and drawing
// with the pointer (mouse, touch and pen alike). Each pad builds its own
// panel, tools and storage around it.

export const PAD_PENS = Object.freeze([
  { color: '#1c1c28', title: '黑笔' },
  { color: '#a3241c', title: '红笔' },
  { color: '#1b3a8a', title: '蓝笔' },
]);
export const PAD_SIZES = Object.freeze([
  { size: 2, title: '细' },
  { size: 3.5, title: '中' },
  { size: 6, title: '粗' },
]);
export const UNDO_LIMIT = 25;

// Only pictures that the pad wrote itself are drawn back: a data URL of an
// image. Any other address would taint the canvas, after which every save
// (toDataURL) throws.
export function isPadPicture(value) {
  return typeof value === 'string' && value.startsWith('data:image/');
}

// Draws a stored picture at the top-left corner. Resolves true once drawn,
// false when the value is not a pad picture or does not load.
export function drawPicture(canvas, url) {
  if (!isPadPicture(url)) return Promise.resolve(false);
  return new Promise((resolve) => {
    const img = new Image();
    img.onload = () => {
      canvas.getContext('2d').drawImage(img, 0, 0);
      resolve(true);
    };
    img.onerror = () => resolve(false);
    img.src = url;
  });
}

// Makes `canvas` drawable. `lineScale` multiplies every line width (the
// device pixel ratio for a canvas with that many pixels per CSS pixel);
// `onChange` runs after every finished stroke, undo and clear, for the pad
// to save; `canDraw` may refuse a stroke (a locked pad).
export function drawingSurface(canvas, { lineScale = 1, onChange = () => {}, canDraw = () => true } = {}) {
  const ctx = canvas.getContext('2d');
  const undo = [];
  let color = PAD_PENS[0].color;
  let size = 3.5;
  let erasing = false;
  let last = null;
  let pointerId = null;
  let undoing = Promise.resolve(true);

  const width = () => (erasing ? 4 : 1) * size * lineScale;

  function snapshot() {
    undo.push(canvas.toDataURL('image/png'));
    while (undo.length > UNDO_LIMIT) undo.shift();
  }

  function paintStyle() {
    ctx.globalCompositeOperation = erasing ? 'destination-out' : 'source-over';
    ctx.strokeStyle = color;
    ctx.fillStyle = color;
    ctx.lineWidth = width();
    ctx.lineCap = 'round';
    ctx.lineJoin = 'round';
  }

  // Pointer position in canvas pixels; offsetX/Y are in the element's own,
  // untransformed box, so a tilted or scaled pad still draws under the pen.
  function pointOf(ev) {
    const sx = canvas.clientWidth ? canvas.width / canvas.clientWidth : 1;
    const sy = canvas.clientHeight ? canvas.height / canvas.clientHeight : 1;
    return [ev.offsetX * sx, ev.offsetY * sy];
  }

  function down(ev) {
    if (pointerId !== null || !canDraw()) return;
    ev.preventDefault();
    pointerId = ev.pointerId;
    try { canvas.setPointerCapture(ev.pointerId); } catch { /* the stroke still follows inside the canvas */ }
    snapshot();
    paintStyle();
    last = pointOf(ev);
    ctx.beginPath();
    ctx.arc(last[0], last[1], width() / 2, 0, Math.PI * 2);
    ctx.fill();
  }

  function move(ev) {
    if (ev.pointerId !== pointerId || !last) return;
    const p = pointOf(ev);
    paintStyle();
    ctx.beginPath();
    ctx.moveTo(last[0], last[1]);
    ctx.lineTo(p[0], p[1]);
    ctx.stroke();
    last = p;
  }

  function up(ev) {
    if (ev.pointerId !== pointerId) return;
    pointerId = null;
    last = null;
    ctx.globalCompositeOperation = 'source-over';
    onChange();
  }

  canvas.addEventListener('pointerdown', down);
  canvas.addEventListener('pointermove', move);
  canvas.addEventListener('pointerup', up);
  canvas.addEventListener('pointercancel', up);

  return {
    setPen(c) { color = c; erasing = false; },
    setSize(s) { size = s; },
    toggleEraser() { erasing = !erasing; return erasing; },
    get erasing() { return erasing; },
    get color() { return color; },
    get size() { return size; },
    get undoDepth() { return undo.length; },
    // Takes the newest picture off the stack and shows it; nothing with an
    // empty stack. Quick undos draw one after another, in the order they
    // took their pictures, so the last one taken is the one that shows.
    undo() {
      const url = undo.pop();
      if (url === undefined) return Promise.resolve(false);
      const shown = undoing.then(async () => {
        ctx.globalCompositeOperation = 'source-over';
        ctx.clearRect(0, 0, canvas.width, canvas.height);
        await drawPicture(canvas, url);
        onChange();
        return true;
      });
      undoing = shown;
      return shown;
    },
    clear() {
      snapshot();
      ctx.globalCompositeOperation = 'source-over';
      ctx.clearRect(0, 0, canvas.width, canvas.height);
      onChange();
    },
    picture() { return canvas.toDataURL('image/png'); },
    detach() {
      canvas.removeEventListener('pointerdown', down);
      canvas.removeEventListener('pointermove', move);
      canvas.removeEventListener('pointerup', up);
      canvas.removeEventListener('pointercancel', up);
    },
  };
}
