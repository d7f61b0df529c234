// Canvas frames in the desktop build, with and without GL compositing:
// `node bench/compositing/run.mjs [nodes]` (default 1000). Each mode gets a
// fresh display and app (the test rig under Xvfb); a generated board is opened
// and driven with real input through WebDriver: at scale 1 a 2-second pan
// and 60 wheel steps (dispatched in the page: see wheelGesture), then zoomed out a marquee over about 500 nodes and a
// pan there. Prints animation-frame deltas (p50, p95, max) and the web process's
// PSS per mode; asserts nothing. "as shipped" is the host's own choice for
// this machine; "composited" forces WebKit's GL compositing. As shipped, the
// board is also opened fitted to the whole board (open time, pan, wheel zoom
// out to 0.05 and back, a one-node drag), and an empty board is panned as the
// engine's own floor under Xvfb: what any page pays for a frame here.
import { loadCanvasBenchBoard } from '../lib/bench-board.mjs';
import { readFileSync, readdirSync } from 'node:fs';
import { loadDesktopRig } from '../lib/desktop.mjs';

const N = Number(process.argv[2] || 1000);
const ROUNDS = Number(process.env.ROUNDS || 1);
const W = 1440;
const H = 900;
const MODES = [
  { name: 'as shipped', env: {} },
  { name: 'composited', env: { WEBKIT_FORCE_COMPOSITING_MODE: '1' } },
];

const canvasBenchBoard = await loadCanvasBenchBoard();
const board = { id: 'bench' + N, ...canvasBenchBoard(N) };

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor(q * s.length))] : NaN;
};

/** PSS of the web process the driver's app started (MiB). */
function webProcessPss() {
  let total = 0;
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      if (!readFileSync(`/proc/${d}/comm`, 'utf8').startsWith('WebKitWebProces')) continue;
      const cmd = readFileSync(`/proc/${d}/environ`, 'utf8');
      if (!cmd.includes('QVU_BENCH_COMPOSITING=1')) continue;
      const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${d}/smaps_rollup`, 'utf8'));
      if (m) total += Number(m[1]) / 1024;
    } catch {
      /* gone */
    }
  }
  return total;
}

/** The screen rectangle r covers about `want` nodes: the view zoomed out from the board's top-left corner. */
function marqueeView(nodes, want, r) {
  const minX = Math.min(...nodes.map((n) => n.x)) - 120;
  const minY = Math.min(...nodes.map((n) => n.y)) - 120;
  const count = (s) => {
    const x1 = minX + (r.x1 - r.x0) / s;
    const y1 = minY + (r.y1 - r.y0) / s;
    return nodes.filter((n) => n.x < x1 && n.x + (n.w || 264) > minX && n.y < y1 && n.y + (n.h || 220) > minY).length;
  };
  let s = 1;
  while (s > 0.011 && count(s) < want) s *= 0.97;
  return { x: r.x0 - minX * s, y: r.y0 - minY * s, scale: s };
}

/** A press, moves 16 ms apart and a release, on its own input source. */
function drag(id, button, from, points) {
  return [
    {
      type: 'pointer',
      id,
      parameters: { pointerType: 'mouse' },
      actions: [
        { type: 'pointerMove', x: Math.round(from.x), y: Math.round(from.y), duration: 0 },
        { type: 'pointerDown', button },
        ...points.map((p) => ({ type: 'pointerMove', x: Math.round(p.x), y: Math.round(p.y), duration: 16 })),
        { type: 'pointerUp', button },
      ],
    },
  ];
}

async function runMode(rig, mode, part) {
  const desk = await rig.startDesktop();
  Object.assign(desk.env, mode.env, { QVU_BENCH_COMPOSITING: '1' });
  let app;
  const row = { mode: mode.name, part };
  try {
    app = await rig.startApp(desk);
    // Composited frames can take a second each here: a gesture outlasts the default script time-out.
    await app.post('/timeouts', { script: 300_000 });
    await app.run(
      `const t = () => document.documentElement.dataset.qvuBoot === 'loaded' && globalThis.QVUCanvasView?.isMounted() ? done(1) : setTimeout(t, 100); t();`,
    );
    // A new profile opens on the library with both dock columns shown: the canvas view, full width.
    await app.run(`document.querySelector('.qvu-rail-btn[title="列表（画布工作区）"]')?.click();
      setTimeout(() => {
        const cs = getComputedStyle(document.documentElement);
        for (const [side, title] of [['l', '左'], ['r', '右']])
          if (parseFloat(cs.getPropertyValue('--qvu-dock-' + side)) > 0)
            document.querySelector('[title="显示 / 隐藏' + title + '栏"]')?.click();
        setTimeout(() => done(1), 500);
      }, 300);`);
    await app.run(`let run = 0, last = 0, deltas = [];
      const tick = (id) => (t) => { if (id !== run) return; if (last) deltas.push(t - last); last = t; requestAnimationFrame(tick(id)); };
      let minScale = Infinity;
      const tick2 = (id) => (t) => { if (id !== run) return; minScale = Math.min(minScale, QVUCanvasView.liveViewport().scale); requestAnimationFrame(tick2(id)); };
      globalThis.__benchFrames = { start() { deltas = []; last = 0; minScale = Infinity; requestAnimationFrame(tick(++run)); requestAnimationFrame(tick2(run)); }, stop() { run++; return deltas; }, minScale: () => minScale };
      done(1);`);
    const opened = part === 'floor' ? { id: 'benchempty', nodes: [], edges: [] } : board;
    // The canvas's corner on the screen (the bars and the rail lie over it, which the app's own fit allows for).
    const box = await app.run(`done(document.querySelector('.qvu-canvas').getBoundingClientRect().toJSON())`);
    // Without a stored view the app fits the whole board, as a user opening a big board sees it.
    const startVp = part === 'fit' ? null : { x: 40, y: 30, scale: 1 };
    row.open = await app.run(
      `const [b, vp] = arguments;
      if (vp) localStorage.setItem('qvu_viewport_' + b.id, JSON.stringify(vp));
      else localStorage.removeItem('qvu_viewport_' + b.id);
      const t0 = performance.now();
      QVUCanvasView.openBoard(b);
      requestAnimationFrame(() => requestAnimationFrame(() => {
        const t = performance.now() - t0;
        setTimeout(() => done(t), 1500);
      }));`,
      opened,
      startVp,
    );
    const gesture = async (actions) => {
      await app.run('__benchFrames.start(); done(1)');
      await app.post('/actions', { actions });
      await sleep(300);
      return app.run('done(__benchFrames.stop())');
    };
    // WebKitWebDriver's wheel actions arrive as one event, or as pairs that cancel out: the wheel steps
    // are dispatched in the page instead, one per frame, onto what lies under the point, through the
    // same handlers.
    const wheelGesture = (x, y, n, dy) =>
      app.run(
        `const [x, y, n, dy] = arguments;
        __benchFrames.start();
        let i = 0;
        const step = () => {
          if (i < 2 * n) {
            const t = document.elementFromPoint(x, y);
            t.dispatchEvent(new WheelEvent('wheel', { deltaY: i < n ? dy : -dy, clientX: x, clientY: y, bubbles: true, cancelable: true }));
            i++;
            requestAnimationFrame(step);
          } else setTimeout(() => done(__benchFrames.stop()), 300);
        };
        requestAnimationFrame(step);`,
        x,
        y,
        n,
        dy,
      );
    const setView = (vp) => app.run('QVUCanvasView.setViewport(arguments[0]); setTimeout(() => done(1), 1500)', vp);

    const cx = W / 2;
    const cy = H / 2;
    if (part === 'fit') {
      const fit = await app.run('done(QVUCanvasView.liveViewport())');
      row.fitScale = fit.scale;
      const mid = { x: (cx - box.left - fit.x) / fit.scale, y: (cy - box.top - fit.y) / fit.scale };
      // The drag comes first: a middle button WebDriver released can still read as held.
      const near = [...board.nodes]
        .filter((b) => b.type !== 'relay')
        .sort((a, b) => Math.hypot(a.x - mid.x, a.y - mid.y) - Math.hypot(b.x - mid.x, b.y - mid.y))[0];
      const at = {
        x: box.left + fit.x + (near.x + (near.w || 264) / 2) * fit.scale,
        y: box.top + fit.y + (near.y + Math.min(near.h || 220, 200) / 2) * fit.scale,
      };
      const path = [];
      for (let i = 1; i <= 60; i++) path.push({ x: at.x + i * 3, y: at.y + i * 2 });
      row.fitDrag = await gesture(drag('left', 0, at, path));
      row.dragMoved = await app.run(
        'done(QVUCanvasView.facade().snapshot().nodes.find((n) => n.id === arguments[0]).x !== arguments[1])',
        near.id,
        near.x,
      );
      // From scale 1 at the board's middle out to about 0.05 and back, one wheel step per frame.
      await setView({ x: cx - box.left - mid.x, y: cy - box.top - mid.y, scale: 1 });
      row.fitZoom = await wheelGesture(cx, cy, 40, 65);
      row.minScale = await app.run('done(__benchFrames.minScale())');
      await setView(fit);
      const pan = [];
      for (let i = 1; i <= 120; i++)
        pan.push({ x: cx - Math.sin((i / 120) * Math.PI) * 400, y: cy - Math.sin((i / 120) * Math.PI * 2) * 200 });
      row.fitPan = await gesture(drag('mid', 1, { x: cx, y: cy }, pan));
      return row;
    }
    if (part === 'floor') {
      const pan = [];
      for (let i = 1; i <= 120; i++)
        pan.push({ x: cx + 400 - (i / 120) * 900, y: cy - Math.sin((i / 120) * Math.PI) * 250 });
      row.floorPan = await gesture(drag('mid', 1, { x: cx + 400, y: cy }, pan));
      return row;
    }
    if (part === 'far') {
      await setView(marqueeView(board.nodes, 500, { x0: 120, y0: 120, x1: W - 180, y1: H - 180 }));
      const box = [];
      for (let i = 1; i <= 60; i++) box.push({ x: 120 + (i / 60) * (W - 300), y: 120 + (i / 60) * (H - 300) });
      row.marquee = await gesture(drag('left', 0, { x: 120, y: 120 }, box));
      row.selected = await app.run('done(QVUCanvasView.selection().length)');
      await app.run('QVUCanvasView.select([]); setTimeout(() => done(1), 1500)');
      const far = [];
      for (let i = 1; i <= 120; i++)
        far.push({ x: cx + 300 - (i / 120) * 600, y: cy - Math.sin((i / 120) * Math.PI) * 150 });
      const before = await app.run('done(QVUCanvasView.liveViewport().x)');
      row.panOut = await gesture(drag('mid', 1, { x: cx + 300, y: cy }, far));
      row.panned = (await app.run('done(QVUCanvasView.liveViewport().x)')) < before;
      row.pssMiB = webProcessPss();
      return row;
    }
    const pan = [];
    for (let i = 1; i <= 120; i++)
      pan.push({ x: cx + 400 - (i / 120) * 900, y: cy - Math.sin((i / 120) * Math.PI) * 250 });
    row.pan = await gesture(drag('mid', 1, { x: cx + 400, y: cy }, pan));
    row.panned = (await app.run('done(QVUCanvasView.liveViewport().x)')) < 0;
    row.zoom = await wheelGesture(cx, cy, 30, 40);
    row.pssMiB = webProcessPss();
  } catch (e) {
    row.error = String(e?.message ?? e).slice(0, 300);
  } finally {
    await app?.close();
    await desk.stop();
  }
  return row;
}

const rig = await loadDesktopRig();
if (!rig) {
  console.log('Desktop build not found (build/host/miravel).');
  process.exit(0);
}
const rows = [];
// The near and far gestures each get a fresh app: a middle button WebDriver
// released can still read as held, which would turn the marquee's press into a move.
for (let r = 0; r < ROUNDS; r++)
  for (const m of MODES) {
    const near = await runMode(rig, m, 'near');
    const far = await runMode(rig, m, 'far');
    const extra = m === MODES[0] ? [await runMode(rig, m, 'fit'), await runMode(rig, m, 'floor')] : [];
    const fit = extra[0] ?? {};
    rows.push({
      ...near,
      ...far,
      fitOpen: fit.open,
      fitPan: fit.fitPan,
      fitZoom: fit.fitZoom,
      fitDrag: fit.fitDrag,
      minScale: fit.minScale,
      fitScale: fit.fitScale,
      dragMoved: fit.dragMoved,
      floorPan: extra[1]?.floorPan,
      error: [near, far, ...extra].find((r) => r.error)?.error,
      panned: near.panned && far.panned,
    });
  }

const f = (v) => (Number.isFinite(v) ? v.toFixed(0) : '-');
console.log(`Desktop canvas frames, ${N} nodes, ${W}x${H}, Xvfb, ${new Date().toISOString()}`);
console.log('mode         gesture   frames   p50   p95   max   (ms between animation frames)');
for (const r of rows) {
  if (r.error) {
    console.log(`${r.mode.padEnd(12)} failed: ${r.error}`);
    continue;
  }
  for (const [i, g] of ['pan', 'zoom', 'marquee', 'panOut', 'fitPan', 'fitZoom', 'fitDrag', 'floorPan'].entries()) {
    const d = r[g];
    if (!d) continue;
    console.log(
      `${(i ? '' : r.mode).padEnd(12)} ${g.padEnd(8)} ${String(d.length).padStart(7)} ${f(quantile(d, 0.5)).padStart(5)} ${f(quantile(d, 0.95)).padStart(5)} ${f(d.length ? Math.max(...d) : NaN).padStart(5)}`,
    );
  }
  console.log(
    `${''.padEnd(12)} marquee selected ${r.selected}; pans moved the view: ${r.panned}; web process PSS after the far gestures ${r.pssMiB.toFixed(1)} MiB`,
  );
  if (r.fitPan)
    console.log(
      `${''.padEnd(12)} fitted at scale ${r.fitScale?.toFixed(3)}, open ${f(r.fitOpen)} ms (two frames after the call); zoom reached scale ${r.minScale?.toFixed(3)}; node moved by the drag: ${r.dragMoved}; floorPan = an empty board`,
    );
}
