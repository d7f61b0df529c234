/**
 * QVURuntimeBoundary: runs a function at a module border and answers a
 * fallback instead of letting a throw or rejection escape.
 */

export type Report = ((error: unknown) => void) | null | undefined;

function tell(report: Report, error: unknown): void {
  try {
    report?.(error);
  } catch {
    /* reporting is best effort */
  }
}

export function safeInvoke<T, F>(fn: () => T, fallback: F, report?: Report): T | F {
  try {
    return fn();
  } catch (e) {
    tell(report, e);
    return fallback;
  }
}

export async function safeAsync<T, F>(fn: () => T | Promise<T>, fallback: F, report?: Report): Promise<T | F> {
  try {
    return await fn();
  } catch (e) {
    tell(report, e);
    return fallback;
  }
}

function create(options: { report?: Report } = {}) {
  const report = (error: unknown): void => tell(options.report, error);
  return {
    invoke: <T, F>(fn: () => T, fallback: F) => safeInvoke(fn, fallback, report),
    async: <T, F>(fn: () => T | Promise<T>, fallback: F) => safeAsync(fn, fallback, report),
    report,
  };
}

export const QVURuntimeBoundary = Object.freeze({ safeInvoke, safeAsync, create });
