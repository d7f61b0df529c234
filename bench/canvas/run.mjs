// Canvas benchmark in headless Chromium: `node bench/canvas/run.mjs [sizes…]
// [--url URL --adapter FILE] [--compare URL --compare-adapter FILE]`.
// Opens the web build (served by the host's --serve, else build/page), loads a
// generated board and drives real input: a 2-second pan, 60 wheel steps from
// scale 1 to about 0.1 and back, a one-node drag, a marquee over about 500
// nodes and a drag of 50 selected nodes. Prints frame times, time to open,
// mounted cards and the JS heap per board size and page. Boards of 1,000 nodes
// and more are also opened fitted to the whole board (scale about 0.1): a pan
// there, a wheel zoom from 1 to 0.05 and back, and a one-node drag at the fit.
// `--only scale1|fit` runs one kind of row.
import { loadCanvasBenchBoard } from '../lib/bench-board.mjs';
import { launchChromium, serveOwn } from '../lib/browser.mjs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const W = 1280;
const H = 800;

const argv = process.argv.slice(2);
const opt = (name) => {
  const i = argv.indexOf(name);
  return i >= 0 ? argv[i + 1] : undefined;
};
const sizes = argv.filter((a, i) => /^\d+$/.test(a) && !argv[i - 1]?.startsWith('--')).map(Number);
if (!sizes.length) sizes.push(200, 1000, 5000);
const only = opt('--only');

const canvasBenchBoard = await loadCanvasBenchBoard();

const loadAdapter = async (file) => (await import(pathToFileURL(resolve(file)).href)).default;
const targets = [];
const own = await serveOwn();
targets.push({
  name: 'miravel',
  url: opt('--url') ?? own.url,
  adapter: await loadAdapter(opt('--adapter') ?? join(here, 'adapter-miravel.mjs')),
});
if (opt('--compare'))
  targets.push({
    name: 'compare',
    url: opt('--compare'),
    adapter: await loadAdapter(opt('--compare-adapter') ?? join(here, 'adapter-miravel.mjs')),
  });

// Frame recorder: animation-frame deltas between mark and take.
const RECORDER = `(() => {
  let run = 0, last = 0, deltas = [];
  const loop = (id) => { const tick = (t) => { if (id !== run) return; if (last) deltas.push(t - last); last = t; requestAnimationFrame(tick); }; return tick; };
  globalThis.__benchFrames = {
    start() { deltas = []; last = 0; requestAnimationFrame(loop(++run)); },
    stop() { run++; return deltas; },
  };
})();`;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
/** Waits until the page has painted twice, then a little more: a zoomed-out view mounts many cards first. */
const settle = async (page, ms = 300) => {
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r()))));
  await sleep(ms);
};
const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor(q * s.length))] : NaN;
};
const stats = (d) => ({
  frames: d.length,
  p50: quantile(d, 0.5),
  p95: quantile(d, 0.95),
  max: d.length ? Math.max(...d) : NaN,
  over50: d.filter((x) => x > 50).length,
});

/** A left-button drag from `p`, 400 px over one second: press, 60 moves, release. */
function dragPath(p) {
  const events = [
    { type: 'mouseMoved', x: p.x, y: p.y },
    { type: 'mousePressed', x: p.x, y: p.y, button: 'left', clickCount: 1, buttons: 1 },
  ];
  for (let i = 1; i <= 60; i++)
    events.push({ type: 'mouseMoved', x: p.x + i * 4, y: p.y + i * 3, button: 'left', buttons: 1 });
  events.push({ type: 'mouseReleased', x: p.x + 240, y: p.y + 180, button: 'left', clickCount: 1 });
  return events;
}

/** Plays `events` at 60 per second and returns the frame deltas recorded meanwhile and `afterMs` after. */
async function recordGesture(page, cdp, events, afterMs = 300) {
  await page.evaluate(() => globalThis.__benchFrames.start());
  await paced(cdp, events, 1000 / 60);
  await sleep(afterMs);
  return page.evaluate(() => globalThis.__benchFrames.stop());
}

/** Real input through the browser's input pipeline, paced by us (not by round trips). */
async function paced(cdp, events, intervalMs) {
  const sent = [];
  const t0 = Date.now();
  for (let i = 0; i < events.length; i++) {
    const due = t0 + i * intervalMs;
    const wait = due - Date.now();
    if (wait > 0) await sleep(wait);
    sent.push(cdp.send('Input.dispatchMouseEvent', events[i]));
  }
  await Promise.all(sent);
}

/**
 * A viewport under which the screen rectangle covers about `want` nodes: its
 * top-left corner just above and left of the board (empty canvas to start on),
 * zoomed out step by step until enough node boxes fall inside.
 */
function marqueeView(nodes, want, r) {
  const minX = Math.min(...nodes.map((n) => n.x)) - 120;
  const minY = Math.min(...nodes.map((n) => n.y)) - 120;
  const count = (s) => {
    const x1 = minX + (r.x1 - r.x0) / s,
      y1 = minY + (r.y1 - r.y0) / s;
    return nodes.filter((n) => n.x < x1 && n.x + (n.w || 264) > minX && n.y < y1 && n.y + (n.h || 220) > minY).length;
  };
  let s = 1;
  while (s > 0.011 && count(s) < want) s *= 0.97;
  return { vp: { x: r.x0 - minX * s, y: r.y0 - minY * s, scale: s }, count: count(s) };
}

/** A fresh profile on the target's page, with the frame recorder, once the page can take a board. */
async function openPage(browser, target) {
  const context = await browser.newContext({ viewport: { width: W, height: H } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.addInitScript(RECORDER);
  if (target.adapter.prepare) await page.addInitScript(target.adapter.prepare);
  if (process.env.BENCH_INIT) await page.addInitScript(process.env.BENCH_INIT);
  await page.goto(target.url + '/');
  await page.waitForFunction(target.adapter.ready, null, { timeout: 30000 });
  await sleep(300);
  return { context, page, errors, cdp: await context.newCDPSession(page) };
}

async function runOne(browser, target, n) {
  const board = { id: 'bench' + n, ...canvasBenchBoard(n) };
  const { context, page, errors, cdp } = await openPage(browser, target);
  const row = { page: target.name, nodes: board.nodes.length, edges: board.edges.length };

  // Open: from the call to the second frame after it (the first one painted with the board).
  // The settling second that follows is recorded from there: the frame that
  // does the opening is the open time, not a frame after it.
  row.open = await page.evaluate(
    async ([open, b]) => {
      const t0 = performance.now();
      (0, eval)('(' + open + ')')(b);
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const t = performance.now() - t0;
      globalThis.__benchFrames.start();
      return t;
    },
    [target.adapter.open.toString(), board],
  );
  await sleep(1000);
  const afterOpen = await page.evaluate(() => globalThis.__benchFrames.stop());
  row.mountedAtOpen = await page.evaluate(target.adapter.mounted);

  const cx = W / 2,
    cy = H / 2;
  const button = target.adapter.panButton ?? 'middle';
  // Pan: 2 s at 60 events per second across empty space and cards.
  const panSteps = 120;
  const pan = [
    { type: 'mouseMoved', x: cx, y: cy },
    { type: 'mousePressed', x: cx, y: cy, button, clickCount: 1, buttons: button === 'middle' ? 4 : 1 },
  ];
  for (let i = 1; i <= panSteps; i++)
    pan.push({
      type: 'mouseMoved',
      x: cx - (i / panSteps) * 900,
      y: cy - Math.sin((i / panSteps) * Math.PI) * 250,
      button,
      buttons: button === 'middle' ? 4 : 1,
    });
  pan.push({ type: 'mouseReleased', x: cx - 900, y: cy, button, clickCount: 1 });
  const panFrames = await recordGesture(page, cdp, pan);
  row.mountedAfterPan = await page.evaluate(target.adapter.mounted);

  // Wheel: 30 steps down to about 0.1, 30 back, one per frame.
  const step = Math.log(10) / 30 / Math.log(1.0015);
  const wheel = [];
  for (let i = 0; i < 60; i++)
    wheel.push({ type: 'mouseWheel', x: cx + 40, y: cy - 30, deltaX: 0, deltaY: i < 30 ? step : -step });
  const zoomFrames = await recordGesture(page, cdp, wheel, 400);

  // Drag one node by its handle, 400 px over one second.
  const handle = await page.evaluate((sel) => {
    for (const el of document.querySelectorAll(sel)) {
      const r = el.getBoundingClientRect();
      if (r.left > 100 && r.top > 100 && r.right < 1000 && r.bottom < 600)
        return { x: r.left + 20, y: r.top + r.height / 2 };
    }
    return null;
  }, target.adapter.dragHandle);
  const dragFrames = handle ? await recordGesture(page, cdp, dragPath(handle)) : [];

  // Marquee over about 500 nodes: the view zoomed out until the rectangle covers them.
  let marqueeFrames = [];
  let group;
  if (target.adapter.setViewport && board.nodes.length >= 500) {
    const m = marqueeView(board.nodes, 500, { x0: 100, y0: 100, x1: W - 100, y1: H - 100 });
    await page.evaluate(([f, vp]) => (0, eval)('(' + f + ')')(vp), [target.adapter.setViewport.toString(), m.vp]);
    await settle(page, 600);
    const box = [
      { type: 'mouseMoved', x: 100, y: 100 },
      { type: 'mousePressed', x: 100, y: 100, button: 'left', clickCount: 1, buttons: 1 },
    ];
    for (let i = 1; i <= 60; i++)
      box.push({
        type: 'mouseMoved',
        x: 100 + (i / 60) * (W - 200),
        y: 100 + (i / 60) * (H - 200),
        button: 'left',
        buttons: 1,
      });
    box.push({ type: 'mouseReleased', x: W - 100, y: H - 100, button: 'left', clickCount: 1 });
    marqueeFrames = await recordGesture(page, cdp, box);
    row.marqueeHits = m.count;
    if (target.adapter.selected) row.marqueeSelected = await page.evaluate(target.adapter.selected);
  }

  // Drag of 50 selected nodes by one title bar, 400 px over one second.
  let groupFrames = [];
  if (target.adapter.setViewport && target.adapter.select && board.nodes.length >= 50) {
    await page.evaluate(
      ([f, vp]) => (0, eval)('(' + f + ')')(vp),
      [target.adapter.setViewport.toString(), { x: 40, y: 30, scale: 1 }],
    );
    await settle(page, 600);
    const h = await page.evaluate((sel) => {
      for (const el of document.querySelectorAll(sel)) {
        const r = el.getBoundingClientRect();
        const id = el.closest('[data-node-id]')?.getAttribute('data-node-id');
        if (id && r.left > 100 && r.top > 100 && r.right < 900 && r.bottom < 600)
          return { id, x: r.left + 20, y: r.top + r.height / 2 };
      }
      return null;
    }, target.adapter.dragHandle);
    if (h) {
      const at = board.nodes.find((n) => n.id === h.id);
      group = [...board.nodes]
        .sort((a, b) => Math.hypot(a.x - at.x, a.y - at.y) - Math.hypot(b.x - at.x, b.y - at.y))
        .slice(0, 50)
        .map((n) => n.id);
      await page.evaluate(([f, ids]) => (0, eval)('(' + f + ')')(ids), [target.adapter.select.toString(), group]);
      await settle(page, 400);
      groupFrames = await recordGesture(page, cdp, dragPath(h));
    }
  }

  await cdp.send('HeapProfiler.collectGarbage');
  const heap = await cdp.send('Runtime.getHeapUsage');
  row.heapMB = heap.usedSize / 1048576;
  row.afterOpen = stats(afterOpen);
  row.pan = stats(panFrames);
  row.zoom = stats(zoomFrames);
  row.drag = stats(dragFrames);
  row.marquee = stats(marqueeFrames);
  row.drag50 = stats(groupFrames);
  row.errors = errors;
  await context.close();
  return row;
}

/** The view that shows the whole board, as a fit does: every box inside the canvas with a small margin. */
function fitView(nodes) {
  const minX = Math.min(...nodes.map((n) => n.x)),
    minY = Math.min(...nodes.map((n) => n.y));
  const maxX = Math.max(...nodes.map((n) => n.x + (n.w || 264))),
    maxY = Math.max(...nodes.map((n) => n.y + (n.h || 220)));
  const pad = 28;
  const scale = Math.min((W - 2 * pad) / (maxX - minX), (H - 2 * pad) / (maxY - minY));
  return {
    x: (W - (maxX - minX) * scale) / 2 - minX * scale,
    y: (H - (maxY - minY) * scale) / 2 - minY * scale,
    scale,
  };
}

/** Wheel steps at one per frame: `n` from the current scale by the factor `to`, then `n` back. */
function wheelThere(x, y, to, n = 30) {
  const step = Math.log(1 / to) / n / Math.log(1.0015);
  const out = [];
  for (let i = 0; i < 2 * n; i++) out.push({ type: 'mouseWheel', x, y, deltaX: 0, deltaY: i < n ? step : -step });
  return out;
}

/** A board opened fitted to the view: open, pan, zoom 1 → 0.05 → 1, and a one-node drag at the fit. */
async function runFit(browser, target, n) {
  const board = { id: 'benchfit' + n, ...canvasBenchBoard(n) };
  const { context, page, errors, cdp } = await openPage(browser, target);
  const fit = fitView(board.nodes);
  const row = { page: target.name, nodes: board.nodes.length, edges: board.edges.length, fit: true, scale: fit.scale };
  row.open = await page.evaluate(
    async ([open, b, vp]) => {
      const t0 = performance.now();
      (0, eval)('(' + open + ')')(b, vp);
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const t = performance.now() - t0;
      globalThis.__benchFrames.start();
      return t;
    },
    [target.adapter.open.toString(), board, fit],
  );
  await sleep(1000);
  const afterOpen = await page.evaluate(() => globalThis.__benchFrames.stop());
  row.mountedAtOpen = await page.evaluate(target.adapter.mounted);
  const cx = W / 2,
    cy = H / 2;
  const button = target.adapter.panButton ?? 'middle';
  const buttons = button === 'middle' ? 4 : 1;
  const pan = [
    { type: 'mouseMoved', x: cx, y: cy },
    { type: 'mousePressed', x: cx, y: cy, button, clickCount: 1, buttons },
  ];
  for (let i = 1; i <= 120; i++)
    pan.push({
      type: 'mouseMoved',
      x: cx - Math.sin((i / 120) * Math.PI) * 400,
      y: cy - Math.sin((i / 120) * Math.PI * 2) * 200,
      button,
      buttons,
    });
  pan.push({ type: 'mouseReleased', x: cx, y: cy, button, clickCount: 1 });
  const panFrames = await recordGesture(page, cdp, pan);
  row.mountedAfterPan = await page.evaluate(target.adapter.mounted);

  // Zoom: from scale 1 at the board's middle out to 0.05 and back, one wheel step per frame.
  const mid = { x: (cx - fit.x) / fit.scale, y: (cy - fit.y) / fit.scale };
  const set = ([f, vp]) => (0, eval)('(' + f + ')')(vp);
  await page.evaluate(set, [target.adapter.setViewport.toString(), { x: cx - mid.x, y: cy - mid.y, scale: 1 }]);
  await settle(page, 600);
  const zoomFrames = await recordGesture(page, cdp, wheelThere(cx, cy, 0.05), 400);

  // Drag one node near the middle by its body, at the fit.
  await page.evaluate(set, [target.adapter.setViewport.toString(), fit]);
  await settle(page, 600);
  const near = [...board.nodes]
    .filter((b) => b.type !== 'relay')
    .sort((a, b) => Math.hypot(a.x - mid.x, a.y - mid.y) - Math.hypot(b.x - mid.x, b.y - mid.y))[0];
  const at = {
    x: fit.x + (near.x + (near.w || 264) / 2) * fit.scale,
    y: fit.y + (near.y + Math.min(near.h || 220, 200) / 2) * fit.scale,
  };
  const dragFrames = await recordGesture(page, cdp, dragPath(at));
  if (target.adapter.nodeAt)
    row.dragMoved = await page.evaluate(
      ([f, id, x]) => ((0, eval)('(' + f + ')')(id)?.x ?? x) !== x,
      [target.adapter.nodeAt.toString(), near.id, near.x],
    );

  await cdp.send('HeapProfiler.collectGarbage');
  const heap = await cdp.send('Runtime.getHeapUsage');
  row.heapMB = heap.usedSize / 1048576;
  const none = stats([]);
  row.afterOpen = stats(afterOpen);
  row.pan = stats(panFrames);
  row.zoom = stats(zoomFrames);
  row.drag = stats(dragFrames);
  row.marquee = none;
  row.drag50 = none;
  row.errors = errors;
  await context.close();
  return row;
}

const browser = await launchChromium();
const rows = [];
try {
  for (const n of sizes)
    for (const t of targets) {
      if (only !== 'fit') rows.push(await runOne(browser, t, n));
      if (only !== 'scale1' && n >= 1000) rows.push(await runFit(browser, t, n));
    }
} finally {
  await browser.close();
  own.stop();
}

const f = (v) => (Number.isFinite(v) ? v.toFixed(1) : '-');
console.log(
  `Canvas benchmark — Chromium ${browser.version()}, ${W}×${H}, software rendering, ${new Date().toISOString()}`,
);
console.log('page      nodes edges  open ms  mounted(open/pan)  heap MB | phase  frames   p50   p95    max  >50ms');
for (const r of rows) {
  const head = `${(r.page + (r.fit ? ' fit' : '')).padEnd(9)} ${String(r.nodes).padStart(5)} ${String(r.edges).padStart(5)} ${f(r.open).padStart(8)}  ${(r.mountedAtOpen + '/' + r.mountedAfterPan).padStart(17)} ${f(r.heapMB).padStart(8)}`;
  for (const [i, ph] of ['afterOpen', 'pan', 'zoom', 'drag', 'marquee', 'drag50'].entries()) {
    const s = r[ph];
    console.log(
      `${i === 0 ? head : ' '.repeat(head.length)} | ${ph.padEnd(9)} ${String(s.frames).padStart(4)} ${f(s.p50).padStart(5)} ${f(s.p95).padStart(5)} ${f(s.max).padStart(6)} ${String(s.over50).padStart(5)}`,
    );
  }
  if (r.fit)
    console.log(
      `  fitted at scale ${r.scale.toFixed(3)}; zoom 1 → 0.05 → 1; node moved by the drag: ${r.dragMoved ?? '-'}`,
    );
  if (r.marqueeHits !== undefined)
    console.log(`  marquee: ${r.marqueeHits} nodes under it, ${r.marqueeSelected ?? '-'} selected after release`);
  if (r.errors.length) console.log('  page errors:', r.errors.slice(0, 3).join(' | '));
}

const mine = rows.filter((r) => r.page === 'miravel' && !r.fit);
const fitted = rows.filter((r) => r.page === 'miravel' && r.fit);
const at = (n) => mine.find((r) => r.nodes === n);
console.log('\nGoals:');
const line = (label, value, goal, ok) => console.log(`  ${label}: ${value} (goal ${goal}) ${ok ? 'met' : 'MISSED'}`);
// Frame deltas come in whole frames (16.67 ms at 60 Hz) plus timer jitter of a
// few tenths: "≤ 16.7 ms" means "every frame on time", so allow that jitter.
const JITTER = 0.4;
// Every gesture has the same goals: pan, zoom, one-node drag, marquee over
// about 500 nodes and a drag of 50 selected nodes.
const GOAL_PHASES = ['pan', 'zoom', 'drag', 'marquee', 'drag50'];
const measured = (r, ph) => r[ph].frames > 0;
if (at(1000)) {
  const r = at(1000);
  for (const ph of GOAL_PHASES.filter((ph) => measured(r, ph)))
    line(`1,000 nodes ${ph} p95`, f(r[ph].p95) + ' ms', '≤ 16.7 ms', r[ph].p95 <= 16.7 + JITTER);
  line('1,000 nodes open', f(r.open) + ' ms', '≤ 1500 ms', r.open <= 1500);
}
if (at(5000)) {
  const r = at(5000);
  for (const ph of GOAL_PHASES.filter((ph) => measured(r, ph)))
    line(`5,000 nodes ${ph} p95`, f(r[ph].p95) + ' ms', '≤ 33 ms', r[ph].p95 <= 33.3 + JITTER);
  const phases = ['afterOpen', ...GOAL_PHASES].filter((ph) => measured(r, ph));
  const worst = Math.max(...phases.map((ph) => r[ph].max));
  line(`5,000 nodes worst frame after opening (${phases.join(', ')})`, f(worst) + ' ms', '≤ 100 ms', worst <= 100);
  line('5,000 nodes open', f(r.open) + ' ms', '≤ 3000 ms', r.open <= 3000);
}
// Fitted to the whole board: open, pan, zoom 1 → 0.05 → 1 and a one-node drag.
const FIT_PHASES = ['pan', 'zoom', 'drag'];
for (const r of fitted) {
  const big = r.nodes >= 5000;
  const goal = big ? 33.3 : 16.7;
  for (const ph of FIT_PHASES.filter((ph) => measured(r, ph)))
    line(
      `${r.nodes} nodes fitted ${ph} p95`,
      f(r[ph].p95) + ' ms',
      `≤ ${big ? 33 : 16.7} ms`,
      r[ph].p95 <= goal + JITTER,
    );
  const phases = ['afterOpen', ...FIT_PHASES].filter((ph) => measured(r, ph));
  const worst = Math.max(...phases.map((ph) => r[ph].max));
  line(`${r.nodes} nodes fitted worst frame (${phases.join(', ')})`, f(worst) + ' ms', '≤ 100 ms', worst <= 100);
  line(`${r.nodes} nodes fitted open`, f(r.open) + ' ms', '≤ 1500 ms', r.open <= 1500);
  if (big) line(`${r.nodes} nodes fitted heap`, f(r.heapMB) + ' MB', '≤ 40 MB', r.heapMB <= 40);
}
if (at(200) && at(5000)) {
  const ratio = at(5000).pan.p95 / at(200).pan.p95;
  line('pan p95 5,000 / 200', ratio.toFixed(2) + '×', '≤ 1.5×', ratio <= 1.5);
  console.log(`  mounted cards after the pan: ${mine.map((r) => r.nodes + ' → ' + r.mountedAfterPan).join(', ')}`);
}
