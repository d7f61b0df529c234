/**
 * Generation execution in the browser: jobs through the worker pool and the
 * application-wide slots, each one a real request of the generate operation
 * to the fake service, its answer normalised into an entry kept on a node.
 */
import { completeConfig } from '../../page/generation/config';
import { generate } from '../../page/generation/generate';
import {
  createGenerationJobs,
  createGenerationResultEntry,
  normalizeGenerationResult,
  upsertGenerationEntry,
  type ResultEntry,
} from '../../page/generation/results';
import { acquireGenSlot, runJobs, setGenSlotLimit } from '../../page/generation/scheduler';

export interface GenFigure {
  concurrency: number;
  jobs: number;
  makespanMs: number;
  idealMs: number;
  ok: number;
  longestTaskMs: number;
  longTasks: number;
}

async function runOnce(base: string, concurrency: number, count: number, delayMs: number): Promise<GenFigure> {
  const cfg = completeConfig({
    providers: [{ id: 's', name: 'S', baseUrl: base, keys: [{ id: 'g', value: 'sk-bench-0123456789' }] }],
  });
  setGenSlotLimit(() => concurrency);
  const tasks = Array.from({ length: count }, (_, i) => ({ id: 't' + i, text: '图 ' + i }));
  const jobs = createGenerationJobs(tasks, {});
  let result: ResultEntry[] = [];
  let ok = 0;
  // Every task the main thread ran for 50 ms or more, and the longest gap a 0 ms timer saw.
  const long: number[] = [];
  const obs = new PerformanceObserver((l) => {
    for (const e of l.getEntries()) long.push(e.duration);
  });
  obs.observe({ type: 'longtask', buffered: false });
  let probing = true;
  let last = performance.now();
  let worstGap = 0;
  const probe = () => {
    const now = performance.now();
    worstGap = Math.max(worstGap, now - last);
    last = now;
    if (probing) setTimeout(probe, 0);
  };
  setTimeout(probe, 0);
  const t0 = performance.now();
  await runJobs(jobs, {
    concurrency,
    executeJob: async (job) => {
      const release = await acquireGenSlot();
      try {
        const items = normalizeGenerationResult(
          await generate(cfg, {
            prompt: job.t.text,
            model: 'gpt-image-2',
            size: '1024x1024',
            res: '1K',
            providerId: 's',
            keyGroupId: 'g',
          }),
          job,
        );
        if (items.every((i) => i.ok)) ok++;
        result = upsertGenerationEntry(result, createGenerationResultEntry(job, items, null));
        return items;
      } finally {
        release();
      }
    },
  });
  const makespanMs = performance.now() - t0;
  probing = false;
  obs.disconnect();
  return {
    concurrency,
    jobs: jobs.length,
    makespanMs,
    idealMs: Math.ceil(jobs.length / concurrency) * delayMs,
    ok,
    longestTaskMs: Math.max(worstGap, ...long),
    longTasks: long.length,
  };
}

/** The floor: the same number of plain fetches, `concurrency` at a time, with none of the page's code. */
async function rawOnce(base: string, concurrency: number, count: number): Promise<number> {
  let next = 0;
  const t0 = performance.now();
  const worker = async () => {
    while (next < count) {
      next++;
      const r = await fetch(base + '/images/generations', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: 'Bearer sk-bench-0123456789' },
        body: JSON.stringify({ model: 'gpt-image-2', prompt: 'p', size: '1024x1024', n: 1, response_format: 'url' }),
      });
      await r.json();
    }
  };
  await Promise.all(Array.from({ length: concurrency }, worker));
  return performance.now() - t0;
}

(globalThis as unknown as { runRawBench: unknown }).runRawBench = rawOnce;

(globalThis as unknown as { runGenerationBench: unknown }).runGenerationBench = async (
  bases: string[],
  list: number[],
  count: number,
  delayMs: number,
) => {
  const out: GenFigure[] = [];
  for (const [i, c] of list.entries()) out.push(await runOnce(bases[i % bases.length], c, count, delayMs));
  return out;
};
