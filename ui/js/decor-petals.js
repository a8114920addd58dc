// Blossom petals drifting down behind the page, blown about by the mouse.
// The layer sits below all content and takes no pointer input, so it shows
// only in the gaps between components.

const COUNT = 18;
const R = 110;        // px, reach of the pointer's wind field
const PUSH = 560;     // px/s², radial push at the pointer, falling to 0 at R
const WIND = 26;      // horizontal pointer movement (px) to wind
const COLORS = ['var(--pink)', '#ff9db4', '#ffb7c5', '#ffc9d4'];
const MAX_WIND = 700;
const FAR = -10000;

let run = null;

const rand = (lo, hi) => lo + Math.random() * (hi - lo);
const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

function reducedMotion() {
  return typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;
}

export function start() {
  if (run || reducedMotion()) return;

  const layer = document.createElement('div');
  layer.id = 'velmor-petals';
  layer.setAttribute('aria-hidden', 'true');
  Object.assign(layer.style, {
    position: 'fixed', left: '0', top: '0', width: '100vw', height: '100vh',
    zIndex: '-1', pointerEvents: 'none', overflow: 'hidden',
  });

  const W = innerWidth;
  const H = innerHeight;
  const petals = [];
  for (let i = 0; i < COUNT; i++) {
    const s = rand(10, 16);
    const node = document.createElement('div');
    Object.assign(node.style, {
      position: 'absolute', left: '0', top: '0',
      width: `${s}px`, height: `${1.25 * s}px`,
      background: COLORS[i % COLORS.length],
      borderRadius: '100% 0 100% 0',
      opacity: String(rand(0.55, 0.9)),
      willChange: 'transform',
    });
    layer.appendChild(node);
    petals.push({
      node, x: rand(0, W), y: rand(-H, 0), vy: rand(20, 42), vx: 0,
      rot: rand(0, 360), rotV: rand(-26, 26),
      swayAmp: rand(8, 24), swayFreq: rand(0.5, 1.1), phase: rand(0, 2 * Math.PI),
    });
  }
  document.body.appendChild(layer);

  const pointer = { x: FAR, y: FAR, wind: 0 };
  // W and H: the viewport the petals are spread over.
  const state = { layer, petals, pointer, frame: 0, last: performance.now(), W, H };

  const onMove = (e) => {
    const dx = typeof e.movementX === 'number' ? e.movementX : (pointer.x === FAR ? 0 : e.clientX - pointer.x);
    pointer.x = e.clientX;
    pointer.y = e.clientY;
    pointer.wind = clamp(pointer.wind + dx * WIND, -MAX_WIND, MAX_WIND);
  };
  const onLeave = () => {
    pointer.x = FAR;
    pointer.y = FAR;
    pointer.wind = 0;
  };
  const step = (t) => {
    state.frame = 0;
    frame(state, t);
    state.frame = requestAnimationFrame(step);
  };
  const onResize = () => fit(state);
  const onVisibility = () => {
    fit(state);
    if (document.hidden) {
      if (state.frame) cancelAnimationFrame(state.frame);
      state.frame = 0;
    } else if (!state.frame) {
      // The pause does not count as elapsed time.
      state.last = performance.now();
      state.frame = requestAnimationFrame(step);
    }
  };

  window.addEventListener('mousemove', onMove, { passive: true });
  window.addEventListener('resize', onResize, { passive: true });
  document.documentElement.addEventListener('mouseleave', onLeave);
  document.addEventListener('visibilitychange', onVisibility);
  state.detach = () => {
    window.removeEventListener('mousemove', onMove, { passive: true });
    window.removeEventListener('resize', onResize, { passive: true });
    document.documentElement.removeEventListener('mouseleave', onLeave);
    document.removeEventListener('visibilitychange', onVisibility);
  };
  if (!document.hidden) state.frame = requestAnimationFrame(step);
  run = state;
}

// The petals take the window's size once it has one. A theme restored at
// start-up starts them while the window is still hidden, when the viewport
// measures 0 × 0: every petal would begin in the top left corner. So they
// are spread afresh over the first real size; a later change of size moves
// them to the same relative places in the new one.
function fit(state) {
  const W = innerWidth;
  const H = innerHeight;
  if (!(W > 0 && H > 0) || (W === state.W && H === state.H)) return;
  const spread = state.W > 0 && state.H > 0;
  for (const q of state.petals) {
    if (spread) {
      q.x *= W / state.W;
      q.y *= H / state.H;
    } else {
      q.x = rand(0, W);
      q.y = rand(-H, 0);
    }
  }
  state.W = W;
  state.H = H;
}

function frame(state, t) {
  const dt = clamp((t - state.last) / 1000, 0, 0.05);
  state.last = t;
  const W = innerWidth;
  const H = innerHeight;
  const p = state.pointer;
  p.wind *= Math.exp(-4 * dt);

  for (const q of state.petals) {
    q.phase += q.swayFreq * dt;
    const dx = q.x - p.x;
    const dy = q.y - p.y;
    const d = Math.hypot(dx, dy) || 1;
    if (d < R) {
      const near = 1 - d / R;
      const f = near * PUSH;
      q.vx += (dx / d) * f * dt + p.wind * near * dt * 2.2;
      q.rotV += (dx / d) * f * 0.22 * dt;
      q.y -= (dy / d) * f * 0.22 * dt;
    }
    q.vx *= Math.exp(-2.2 * dt);
    q.rotV *= Math.exp(-1.5 * dt);
    q.x += q.vx * dt;
    q.y += q.vy * dt;
    q.rot += (q.rotV + 10 * Math.sin(q.phase)) * dt;

    if (q.y > H + 24) {
      q.y = -24;
      q.x = Math.random() * W;
      q.vx = 0;
    }
    if (q.x < -30) q.x = W + 28;
    else if (q.x > W + 30) q.x = -28;

    const x = q.x + Math.sin(q.phase) * q.swayAmp;
    q.node.style.transform = `translate3d(${x.toFixed(1)}px, ${q.y.toFixed(1)}px, 0) rotate(${q.rot.toFixed(1)}deg)`;
  }
}

export function stop() {
  if (!run) return;
  const state = run;
  run = null;
  if (state.frame) cancelAnimationFrame(state.frame);
  state.frame = 0;
  state.detach();
  state.layer.remove();
  state.petals.length = 0;
}
