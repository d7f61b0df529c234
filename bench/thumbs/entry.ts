/**
 * Display-thumbnail figures, run inside the app's own page (web build or
 * desktop window) against its own image machinery: for each picture, the
 * re-encode alone (`makeThumb` at 512) and the display path (a stored
 * reference drawn 300 px wide until its thumbnail is ready), each with the
 * longest page-thread task seen meanwhile.
 */

export interface PictureFigure {
  mp: number;
  encodeMs: number;
  encodeLongestMs: number;
  /** Longest long task the engine reported, where it reports them. */
  encodeLongTaskMs: number | null;
  displayMs: number;
  displayLongestMs: number;
  displayLongTaskMs: number | null;
  bytes: number;
}

interface Gap {
  at: number;
  ms: number;
}

/** Page-thread stalls seen by a 5 ms timer: each late tick is a task that held the thread. */
function heartbeat() {
  const gaps: Gap[] = [];
  let last = performance.now();
  let on = true;
  const tick = () => {
    const now = performance.now();
    const late = now - last - 5;
    if (late > 5) gaps.push({ at: last, ms: late });
    last = now;
    if (on) setTimeout(tick, 5);
  };
  setTimeout(tick, 5);
  return {
    longestIn: (t0: number, t1: number) =>
      gaps.filter((g) => g.at + g.ms > t0 && g.at < t1).reduce((m, g) => Math.max(m, g.ms), 0),
    stop: () => {
      on = false;
    },
  };
}

const pause = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** Long tasks as the engine reports them (Chromium); null where it does not (WebKitGTK). */
function longTasks() {
  const seen: Gap[] = [];
  try {
    if (!PerformanceObserver.supportedEntryTypes?.includes('longtask')) return null;
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) seen.push({ at: e.startTime, ms: e.duration });
    }).observe({ type: 'longtask' });
  } catch {
    return null;
  }
  return (t0: number, t1: number) =>
    seen.filter((g) => g.at + g.ms > t0 && g.at < t1).reduce((m, g) => Math.max(m, g.ms), 0);
}

interface AppGlobals {
  QVUImageRefs: {
    blobStore(): { put(b: Blob): Promise<{ key: string }> };
    wImgSrcForNode(v: unknown, width: number, scale: number): string;
  };
  QVUImageCompress: { makeThumb(b: Blob, side: number): Promise<Blob> };
  runThumbsBench?: typeof runThumbsBench;
}

export async function runThumbsBench(pictures: { url: string; mp: number }[]): Promise<PictureFigure[]> {
  const g = globalThis as unknown as AppGlobals;
  const hb = heartbeat();
  const lt = longTasks();
  const out: PictureFigure[] = [];
  try {
    for (const p of pictures) {
      const blob: Blob = await (await fetch(p.url)).blob();
      const ref = { __blob: (await g.QVUImageRefs.blobStore().put(blob)).key };
      await pause(100);
      const e0 = performance.now();
      await g.QVUImageCompress.makeThumb(blob, 512);
      const e1 = performance.now();
      await pause(100);
      const d0 = performance.now();
      while (!g.QVUImageRefs.wImgSrcForNode(ref, 300, 1)) await pause(10);
      const d1 = performance.now();
      // Long-task entries arrive after their task: let them land before reading the windows.
      await pause(100);
      out.push({
        mp: p.mp,
        encodeMs: e1 - e0,
        encodeLongestMs: hb.longestIn(e0, e1),
        encodeLongTaskMs: lt ? lt(e0, e1) : null,
        displayMs: d1 - d0,
        displayLongestMs: hb.longestIn(d0, d1),
        displayLongTaskMs: lt ? lt(d0, d1) : null,
        bytes: blob.size,
      });
    }
  } finally {
    hb.stop();
  }
  return out;
}

(globalThis as unknown as AppGlobals).runThumbsBench = runThumbsBench;
