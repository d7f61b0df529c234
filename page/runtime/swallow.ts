/** QVUMetricsSwallow: counts a failure that is not shown to the user and leaves a breadcrumb of it. */
import { QVUCrashLog } from './crashLog';
import { QVURuntimeMetrics, type RuntimeMetrics } from './metrics';

const AREA_COUNTERS: Readonly<Record<string, string>> = {
  save: 'saveFailureCount',
  image: 'imageWriteFailureCount',
  migration: 'migrationFailureCount',
};

function messageOf(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e && typeof e === 'object') {
    const m = (e as { message?: unknown }).message;
    if (typeof m === 'string') return m;
  }
  try {
    return e == null ? '' : String(e);
  } catch {
    return '';
  }
}

export function createSwallow(metrics: RuntimeMetrics, breadcrumb: (kind: string, detail: string) => unknown) {
  return (area: string, error?: unknown): void => {
    try {
      metrics.add('swallowedErrorCount');
      const counter = AREA_COUNTERS[area];
      if (counter) metrics.add(counter);
      breadcrumb('swallow:' + area, messageOf(error).slice(0, 160));
    } catch {
      // the counter of last resort must not fail its caller
    }
  };
}

export const QVUMetricsSwallow = Object.freeze(
  createSwallow(QVURuntimeMetrics, (k, d) => QVUCrashLog.breadcrumb(k, d)),
);
