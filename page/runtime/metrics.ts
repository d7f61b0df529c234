/** QVURuntimeMetrics: whole, non-negative counters of requests and failures for the diagnostics. */

export const COUNTERS = [
  'requestCount',
  'requestSuccessCount',
  'requestFailureCount',
  'retryCount',
  'cancelCount',
  'timeoutCount',
  'storageFailureCount',
  'recoveryCandidateCount',
  'swallowedErrorCount',
  'saveFailureCount',
  'imageWriteFailureCount',
  'migrationFailureCount',
] as const;

export type CounterName = (typeof COUNTERS)[number];

export type MetricsSnapshot = { schemaVersion: 1; capturedAt: number; averageRequestDurationMs: number } & Record<
  CounterName,
  number
>;

export interface RuntimeMetrics {
  add(name: string, count?: number): void;
  observeRequest(ms: number): void;
  snapshot(): MetricsSnapshot;
  reset(): void;
}

const isCounter = (n: unknown): n is CounterName =>
  typeof n === 'string' && (COUNTERS as readonly string[]).includes(n);

export function createMetrics(now: () => number = Date.now): RuntimeMetrics {
  let counts = {} as Record<CounterName, number>;
  let durations = { total: 0, n: 0 };
  const reset = () => {
    counts = Object.fromEntries(COUNTERS.map((c) => [c, 0])) as Record<CounterName, number>;
    durations = { total: 0, n: 0 };
  };
  reset();
  return {
    add(name, count = 1) {
      if (!isCounter(name)) return;
      const step = Number.isFinite(count) ? Math.trunc(count) : 0;
      counts[name] = Math.max(0, counts[name] + step);
    },
    observeRequest(ms) {
      if (!Number.isFinite(ms) || ms < 0) return;
      durations.total += ms;
      durations.n += 1;
    },
    snapshot: () => ({
      schemaVersion: 1,
      capturedAt: now(),
      ...counts,
      averageRequestDurationMs: durations.n ? Math.round(durations.total / durations.n) : 0,
    }),
    reset,
  };
}

export const QVURuntimeMetrics: RuntimeMetrics = Object.freeze(createMetrics());

export const QVURuntimeMetricsFactory = createMetrics;
