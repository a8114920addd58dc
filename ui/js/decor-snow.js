// Fine snow (version 3 of the snow layer): flakes fall on a canvas behind the
// page and pile up on the top edges of cards, buttons and banners as one
// height field per element. Piles slide to their angle of repose, melt, spill
// over the edges, and the pointer ploughs them by its speed and direction.
// A small floating panel tunes five settings, kept in local storage.

import { storeLocal } from './local-store.js';

const CFG_KEY = 'velmor.snow.cfg';
const USER_DEFAULTS = Object.freeze({ fallSpeed: 0.55, spawnMul: 1.0, pushMul: 1.0, pileCap: 12, meltMul: 1.0 });

const CFG = {
  cell: 3,
  maxSlope: 1.15,
  relaxPasses: 3,
  flakeMax: 320,
  spawnPerFrame: 0.4,
  deposit: 2.4,
  pileCap: 12,
  pushRadius: 70,
  toolRadius: 20,
  melt: 0.00006,
  fallSpeed: 0.55,
  spawnMul: 1.0,
  pushMul: 1.0,
  meltMul: 1.0,
};

const SLIDERS = [
  { key: 'fallSpeed', label: '落雪速度', min: 0.2, max: 2, step: 0.05, text: (v) => `×${v.toFixed(2)}` },
  { key: 'spawnMul', label: '雪量', min: 0, max: 2, step: 0.05, text: (v) => `×${v.toFixed(2)}` },
  { key: 'pushMul', label: '推雪力度', min: 0.2, max: 3, step: 0.1, text: (v) => `×${v.toFixed(1)}` },
  { key: 'pileCap', label: '积雪上限', min: 0, max: 20, step: 1, text: (v) => `${v} px` },
  { key: 'meltMul', label: '消融速度', min: 0, max: 3, step: 0.1, text: (v) => `×${v.toFixed(1)}` },
];

const SURFACES = ".card, [class*='card'], .btn, .banner, .nav-user, .pick";
const MAX_SURFACES = 120;
const START_FLAKES = 200;
const MEASURE_EVERY = 90;
const RESIZE_DELAY = 120;
const FAR = -9999;
const PANEL_FONT = '"Segoe UI", "Microsoft YaHei UI", sans-serif';

// Drawn once: every flake is this sprite, scaled.
const sprite = (() => {
  const c = document.createElement('canvas');
  c.width = 64;
  c.height = 64;
  const g = c.getContext('2d');
  if (g) {
    const grad = g.createRadialGradient(32, 32, 0, 32, 32, 32);
    grad.addColorStop(0, 'rgba(255,255,255,1)');
    grad.addColorStop(0.3, 'rgba(255,255,255,0.88)');
    grad.addColorStop(0.62, 'rgba(228,240,255,0.38)');
    grad.addColorStop(1, 'rgba(215,232,255,0)');
    g.fillStyle = grad;
    g.fillRect(0, 0, 64, 64);
  }
  return c;
})();

let run = null;

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

function reducedMotion() {
  return typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
}

// Stored settings replace the current ones when they are numbers, brought
// into the range the panel's sliders allow (a hand-edited store must not make
// flakes rise or piles grow without bound).
function loadSettings() {
  let stored;
  try {
    stored = JSON.parse(localStorage.getItem(CFG_KEY) || 'null');
  } catch (_) {
    return;
  }
  if (!stored || typeof stored !== 'object') return;
  for (const s of SLIDERS) {
    const raw = stored[s.key];
    if (typeof raw !== 'number' && !(typeof raw === 'string' && raw.trim() !== '')) continue;
    const v = Number(raw);
    if (!Number.isFinite(v)) continue;
    const inRange = clamp(v, s.min, s.max);
    CFG[s.key] = s.key === 'pileCap' ? Math.round(inRange) : inRange;
  }
}

function storeSettings() {
  const out = {};
  for (const s of SLIDERS) out[s.key] = CFG[s.key];
  // Not stored, the settings last for this page's life only.
  storeLocal(CFG_KEY, JSON.stringify(out));
}

export function start() {
  if (run || reducedMotion()) return;
  loadSettings();

  const canvas = document.createElement('canvas');
  canvas.id = 'velmor-snow';
  canvas.setAttribute('aria-hidden', 'true');
  Object.assign(canvas.style, {
    position: 'fixed', left: '0', top: '0', zIndex: '-1', pointerEvents: 'none',
  });
  document.body.appendChild(canvas);

  const state = {
    canvas,
    ctx: canvas.getContext('2d'),
    W: innerWidth,
    H: innerHeight,
    flakes: [],
    surfaces: [],
    fields: new Map(),          // element -> height field
    delta: new Float32Array(64), // reused by the pointer push
    frameNo: 0,
    frame: 0,
    resizeTimer: 0,
    last: performance.now(),
    pointer: { x: FAR, y: FAR, px: FAR, py: FAR, vx: 0, vy: 0, speed: 0, down: false },
    panel: null,
    toggle: null,
  };
  run = state;

  sizeCanvas(state);
  measure(state);
  for (let i = 0; i < START_FLAKES; i++) addFlake(state, undefined, undefined, undefined, true);

  const p = state.pointer;
  const onMove = (e) => { p.x = e.clientX; p.y = e.clientY; };
  const onDown = (e) => { p.x = e.clientX; p.y = e.clientY; p.down = true; };
  const onUp = () => { p.down = false; };
  const onLeave = () => {
    p.x = FAR; p.y = FAR; p.px = FAR; p.py = FAR;
    p.vx = 0; p.vy = 0; p.speed = 0; p.down = false;
  };
  const step = (t) => {
    state.frame = 0;
    frame(state, t);
    state.frame = requestAnimationFrame(step);
  };
  const onVisibility = () => {
    if (document.hidden) {
      if (state.frame) cancelAnimationFrame(state.frame);
      state.frame = 0;
    } else if (!state.frame) {
      state.last = performance.now();
      state.frame = requestAnimationFrame(step);
    }
  };
  const onResize = () => {
    clearTimeout(state.resizeTimer);
    state.resizeTimer = setTimeout(() => {
      state.resizeTimer = 0;
      sizeCanvas(state);
      measure(state);
    }, RESIZE_DELAY);
  };

  const passive = { passive: true };
  window.addEventListener('pointermove', onMove, passive);
  window.addEventListener('pointerdown', onDown, passive);
  window.addEventListener('pointerup', onUp, passive);
  window.addEventListener('pointercancel', onUp, passive);
  window.addEventListener('resize', onResize);
  document.documentElement.addEventListener('mouseleave', onLeave);
  document.addEventListener('visibilitychange', onVisibility);
  state.detach = () => {
    window.removeEventListener('pointermove', onMove, passive);
    window.removeEventListener('pointerdown', onDown, passive);
    window.removeEventListener('pointerup', onUp, passive);
    window.removeEventListener('pointercancel', onUp, passive);
    window.removeEventListener('resize', onResize);
    document.documentElement.removeEventListener('mouseleave', onLeave);
    document.removeEventListener('visibilitychange', onVisibility);
  };

  buildPanel(state);
  if (!document.hidden) state.frame = requestAnimationFrame(step);
}

export function stop() {
  if (!run) return;
  const state = run;
  run = null;
  if (state.frame) cancelAnimationFrame(state.frame);
  state.frame = 0;
  clearTimeout(state.resizeTimer);
  state.resizeTimer = 0;
  state.detach();
  state.canvas.remove();
  state.toggle?.remove();
  state.panel?.remove();
  state.flakes.length = 0;
  state.surfaces.length = 0;
  state.fields.clear();
}

function sizeCanvas(state) {
  const W = innerWidth;
  const H = innerHeight;
  const ratio = Math.min(window.devicePixelRatio || 1, 2);
  state.W = W;
  state.H = H;
  state.canvas.width = Math.floor(W * ratio);
  state.canvas.height = Math.floor(H * ratio);
  state.canvas.style.width = `${W}px`;
  state.canvas.style.height = `${H}px`;
  state.ctx?.setTransform(ratio, 0, 0, ratio, 0, 0);
}

function measure(state) {
  const H = state.H;
  const found = [];
  const fields = new Map();
  for (const el of document.querySelectorAll(SURFACES)) {
    if (found.length >= MAX_SURFACES) break;
    if (el.closest('.sim-root')) continue;
    const r = el.getBoundingClientRect();
    if (r.width < 48 || r.height < 8) continue;
    if (r.top > H + 80 || r.bottom < -800) continue;
    const n = Math.ceil(r.width / CFG.cell) + 2;
    let h = state.fields.get(el);
    if (!h || h.length !== n) h = new Float32Array(n);
    fields.set(el, h);
    found.push({ el, left: r.left, w: r.width, n, h, top: r.top });
  }
  state.fields = fields;
  state.surfaces = found;
}

function addFlake(state, x, y, vx, initial = false) {
  if (state.flakes.length >= CFG.flakeMax) return;
  const r = 0.6 + 2.0 * Math.random();
  state.flakes.push({
    x: x !== undefined ? x : Math.random() * state.W,
    y: y !== undefined ? y : initial ? Math.random() * 0.92 * state.H : -25 - 70 * Math.random(),
    r,
    vy: 0.55 + 0.42 * r + 0.75 * Math.random(),
    vx: vx !== undefined ? vx : (Math.random() - 0.5) * 0.45,
    sway: Math.random() * 2 * Math.PI,
    swaySpeed: 0.008 + 0.026 * Math.random(),
    swayAmp: 0.15 + 0.95 * Math.random(),
    alpha: 0.32 + 0.68 * Math.random(),
  });
}

function frame(state, t) {
  const dtF = clamp((t - state.last) / 16.667, 0.2, 3);
  state.last = t;
  state.frameNo += 1;
  if ((state.frameNo - 1) % MEASURE_EVERY === 0) measure(state);
  for (const s of state.surfaces) s.top = s.el.getBoundingClientRect().top;

  trackPointer(state.pointer, dtF);
  moveFlakes(state, dtF);
  pushSnow(state, dtF);
  settle(state, dtF);
  draw(state);
}

function trackPointer(p, dtF) {
  if (p.x === FAR) {
    p.vx = 0; p.vy = 0; p.speed = 0;
    p.px = p.x; p.py = p.y;
  } else if (p.px === FAR) {
    p.px = p.x; p.py = p.y;
    p.vx = 0; p.vy = 0; p.speed = 0;
  } else {
    const d = Math.max(0.4, dtF);
    p.vx = 0.5 * p.vx + 0.5 * ((p.x - p.px) / d);
    p.vy = 0.5 * p.vy + 0.5 * ((p.y - p.py) / d);
    p.speed = Math.hypot(p.vx, p.vy);
    p.px = p.x; p.py = p.y;
  }
}

function moveFlakes(state, dtF) {
  const { W, H, flakes, surfaces } = state;
  // At least one flake per frame, also when the amount is set to zero.
  const spawn = Math.max(1, Math.round(CFG.spawnPerFrame * CFG.spawnMul * dtF));
  for (let i = 0; i < spawn; i++) addFlake(state);

  for (let i = flakes.length - 1; i >= 0; i--) {
    const f = flakes[i];
    f.sway += f.swaySpeed * dtF;
    f.x += (f.vx + Math.sin(f.sway) * f.swayAmp) * dtF;
    const before = f.y;
    f.y += f.vy * CFG.fallSpeed * dtF;
    if (f.x < -30) f.x = W + 25;
    else if (f.x > W + 30) f.x = -25;

    let gone = false;
    if (CFG.pileCap > 0) {
      for (const s of surfaces) {
        if (f.x < s.left || f.x > s.left + s.w || s.top > H + 20) continue;
        const col = clamp(Math.floor((f.x - s.left) / CFG.cell), 0, s.n - 1);
        const line = s.top - s.h[col];
        if (before <= line + 2 && f.y >= line) {
          s.h[col] = Math.min(s.h[col] + CFG.deposit * (0.55 + 0.4 * f.r), CFG.pileCap);
          gone = true;
          break;
        }
      }
    }
    if (!gone && f.y > H + 30) gone = true;
    if (gone) {
      flakes[i] = flakes[flakes.length - 1];
      flakes.pop();
    }
  }
}

function pushSnow(state, dtF) {
  const p = state.pointer;
  if (p.x === FAR || p.speed < 0.6) return;
  const reach = CFG.pushRadius;
  const cell = CFG.cell;
  const speedFactor = Math.min(p.speed / 6, 2.5);
  const dirX = p.vx / p.speed;
  const dirY = p.vy / p.speed;
  const toolBottom = p.y + CFG.toolRadius;
  const power = (p.down ? 1.9 : 1.0) * CFG.pushMul * dtF;

  for (const s of state.surfaces) {
    const { left, w, n, h, top } = s;
    const i0 = Math.max(1, Math.floor((p.x - reach - left) / cell));
    const i1 = Math.min(n - 2, Math.ceil((p.x + reach - left) / cell));
    if (i0 > i1) continue;
    if (state.delta.length < n) state.delta = new Float32Array(Math.max(n, state.delta.length * 2));
    const delta = state.delta;
    delta.fill(0, 0, n);

    for (let i = i0; i <= i1; i++) {
      const distance = Math.abs(left + (i + 0.5) * cell - p.x);
      if (distance > reach) continue;
      const fall = (1 - distance / reach) ** 2;
      const penetration = toolBottom - (top - h[i]);
      if (penetration < -30) continue;
      const penFactor = clamp((penetration + 30) / 60, 0, 1);
      if (penFactor < 0.01) continue;
      const push = fall * penFactor * speedFactor * power * 0.25;
      if (push < 0.003) continue;

      if (Math.abs(dirX) > 0.15 && h[i] > 0.3) {
        const move = Math.min(0.2 * h[i], h[i] * push * Math.abs(dirX));
        if (move > 0.003) {
          const j = dirX > 0 ? i + 1 : i - 1;
          if (j >= 1 && j <= n - 2) {
            delta[i] -= move;
            delta[j] += 0.94 * move;
          } else if (move > 0.05) {
            delta[i] -= move;
            const x = dirX > 0 ? left + w + 1 : left - 2;
            addFlake(state, x, top - h[i] - 1, Math.sign(dirX) * (0.4 + 0.8 * Math.random()));
          }
        }
      }
      if (dirY > 0.2 && penetration > -10 && h[i] > 0.5) {
        const spread = fall * penFactor * Math.min(dirY, 1) * speedFactor * power * 0.22;
        if (spread > 0.003) {
          const give = Math.min(0.12 * h[i], spread / 2);
          if (i - 1 >= 0) { delta[i] -= give; delta[i - 1] += give; }
          if (i + 1 < n) { delta[i] -= give; delta[i + 1] += give; }
        }
      }
    }
    for (let k = 0; k < n; k++) {
      h[k] += delta[k];
      if (h[k] < 0) h[k] = 0;
    }
  }
}

function relax(h, a, b, T) {
  const d = h[a] - h[b];
  if (d > T) {
    const m = (d - T) / 2;
    h[a] -= m; h[b] += m;
  } else if (-d > T) {
    const m = (-d - T) / 2;
    h[b] -= m; h[a] += m;
  }
}

// Avalanche to the angle of repose, the cap, melting, and spilling over the
// two ends.
function settle(state, dtF) {
  const T = CFG.cell * CFG.maxSlope;
  const keep = 1 - CFG.melt * CFG.meltMul * dtF;
  for (const s of state.surfaces) {
    const { h, n, left, w, top } = s;
    for (let pass = 0; pass < CFG.relaxPasses; pass++) {
      if (pass % 2 === 0) for (let k = 0; k < n - 1; k++) relax(h, k, k + 1, T);
      else for (let k = n - 2; k >= 0; k--) relax(h, k, k + 1, T);
    }
    for (let k = 0; k < n; k++) {
      if (h[k] > CFG.pileCap) h[k] = CFG.pileCap;
      if (h[k] > 0) {
        h[k] *= keep;
        if (h[k] < 0.06) h[k] = 0;
      }
    }
    if (h[0] > 3.2) {
      h[0] = Math.max(0, h[0] - (1.4 + Math.random()));
      addFlake(state, left - (1 + 4 * Math.random()), top - 1, -(0.2 + 0.6 * Math.random()));
    }
    if (h[n - 1] > 3.2) {
      h[n - 1] = Math.max(0, h[n - 1] - (1.4 + Math.random()));
      addFlake(state, left + w + 4 * Math.random(), top - 1, 0.2 + 0.6 * Math.random());
    }
  }
}

function draw(state) {
  const g = state.ctx;
  if (!g) return;
  const { W, H } = state;
  const cell = CFG.cell;
  g.clearRect(0, 0, W, H);

  for (const s of state.surfaces) {
    const { h, n, left, w, top } = s;
    let highest = 0;
    for (let k = 0; k < n; k++) if (h[k] > highest) highest = h[k];
    if (highest < 0.4 || top < -60 || top > H + 20) continue;

    g.beginPath();
    g.moveTo(left - 2, top + 1);
    for (let i = 0; i < n; i++) g.lineTo(left + cell * i, top - h[i]);
    g.lineTo(left + w + 2, top + 1);
    g.closePath();
    const grad = g.createLinearGradient(0, top - highest, 0, top + 4);
    grad.addColorStop(0, '#ffffff');
    grad.addColorStop(0.45, '#f7faff');
    grad.addColorStop(0.8, '#e6effb');
    grad.addColorStop(1, '#c8d8ec');
    g.fillStyle = grad;
    g.fill();

    g.save();
    g.clip();
    g.beginPath();
    g.moveTo(left - 2, top - h[0] + 2.5);
    for (let i = 0; i < n; i++) g.lineTo(left + cell * i, top - h[i] + 2.5);
    g.strokeStyle = 'rgba(132,172,226,0.45)';
    g.lineWidth = 4;
    g.lineJoin = 'round';
    g.stroke();
    g.restore();

    g.beginPath();
    g.moveTo(left - 2, top - h[0]);
    for (let i = 0; i < n; i++) g.lineTo(left + cell * i, top - h[i]);
    g.strokeStyle = 'rgba(255,255,255,0.95)';
    g.lineWidth = 2;
    g.lineJoin = 'round';
    g.lineCap = 'round';
    g.stroke();
  }

  for (const f of state.flakes) {
    const size = 6.5 * f.r;
    g.globalAlpha = f.alpha;
    g.drawImage(sprite, f.x - size / 2, f.y - size / 2, size, size);
  }
  g.globalAlpha = 1;
}

// --- Settings panel --------------------------------------------------------

function node(tag, style, text) {
  const el = document.createElement(tag);
  if (style) Object.assign(el.style, style);
  if (text !== undefined) el.textContent = text;
  return el;
}

function buildPanel(state) {
  const toggle = node('button', {
    position: 'fixed', right: '16px', bottom: '16px', zIndex: '99999',
    width: '30px', height: '30px', borderRadius: '50%', padding: '0',
    border: '1px solid rgba(61,61,61,0.14)', background: 'rgba(255,255,255,0.82)',
    color: '#5a7a6b', fontSize: '14px', lineHeight: '28px', textAlign: 'center', cursor: 'pointer',
    boxShadow: '0 2px 8px rgba(61,61,61,0.12)', backdropFilter: 'blur(4px)',
  }, '❄');
  toggle.id = 'velmor-snow-toggle';
  toggle.type = 'button';
  toggle.title = '细雪设置';
  toggle.setAttribute('aria-label', '细雪设置');

  const panel = node('div', {
    position: 'fixed', right: '16px', bottom: '54px', zIndex: '99999',
    width: '212px', boxSizing: 'border-box', padding: '12px 14px',
    border: '1px solid rgba(61,61,61,0.14)', borderRadius: '4px', background: 'rgba(255,255,255,0.94)',
    boxShadow: '0 6px 20px rgba(61,61,61,0.14)', backdropFilter: 'blur(6px)',
    fontFamily: PANEL_FONT, fontWeight: '300', fontSize: '12px', lineHeight: '1.7', color: '#3d3d3d',
    display: 'none',
  });
  panel.id = 'velmor-snow-panel';

  const head = node('div', { display: 'flex', justifyContent: 'space-between', alignItems: 'center', marginBottom: '6px' });
  head.appendChild(node('span', { color: '#a89279', letterSpacing: '0.1em' }, '细雪设置'));
  const close = node('button', {
    border: 'none', background: 'transparent', color: '#a89279', cursor: 'pointer',
    fontFamily: PANEL_FONT, fontSize: '12px', padding: '0',
  }, '✕');
  close.type = 'button';
  close.setAttribute('aria-label', '关闭');
  head.appendChild(close);
  panel.appendChild(head);

  const rows = SLIDERS.map((s) => {
    const row = node('div', { marginTop: '4px' });
    const line = node('div', { display: 'flex', justifyContent: 'space-between' });
    line.appendChild(node('span', null, s.label));
    const value = node('span', { color: '#a89279', fontVariantNumeric: 'tabular-nums' });
    line.appendChild(value);
    const input = document.createElement('input');
    input.type = 'range';
    input.min = String(s.min);
    input.max = String(s.max);
    input.step = String(s.step);
    input.dataset.key = s.key;
    input.setAttribute('aria-label', s.label);
    Object.assign(input.style, { width: '100%', accentColor: '#5a7a6b', margin: '0' });
    input.addEventListener('input', () => {
      const v = Number(input.value);
      CFG[s.key] = s.key === 'pileCap' ? Math.round(v) : v;
      value.textContent = s.text(CFG[s.key]);
      storeSettings();
    });
    row.appendChild(line);
    row.appendChild(input);
    panel.appendChild(row);
    return { s, input, value };
  });

  const show = () => {
    for (const r of rows) {
      r.input.value = String(CFG[r.s.key]);
      r.value.textContent = r.s.text(CFG[r.s.key]);
    }
  };

  const reset = node('button', {
    marginTop: '8px', border: 'none', background: 'transparent', padding: '0', cursor: 'pointer',
    fontFamily: PANEL_FONT, fontSize: '11px', color: '#5a7a6b', textDecoration: 'underline dotted',
  }, '恢复默认');
  reset.type = 'button';
  reset.addEventListener('click', () => {
    Object.assign(CFG, USER_DEFAULTS);
    show();
    storeSettings();
  });
  panel.appendChild(reset);

  toggle.addEventListener('click', () => {
    const hidden = panel.style.display === 'none';
    if (hidden) show();
    panel.style.display = hidden ? 'block' : 'none';
  });
  close.addEventListener('click', () => { panel.style.display = 'none'; });

  document.body.appendChild(toggle);
  document.body.appendChild(panel);
  state.toggle = toggle;
  state.panel = panel;
}
