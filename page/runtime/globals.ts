// Globals of page/runtime, published by the registry.
import { QVUCrashLog } from './crashLog';
import { QVURuntimeDiagnosticRecord } from './diagnosticRecord';
import { QVURuntimeDiagnostics } from './diagnostics';
import { QVURuntimeError } from './error';
import { QVURuntimeMetrics, QVURuntimeMetricsFactory } from './metrics';
import { QVURuntimeRecord } from './record';
import { QVUMetricsSwallow } from './swallow';

export const runtimeGlobals = {
  QVURuntimeError,
  QVURuntimeDiagnosticRecord,
  QVURuntimeRecord,
  QVURuntimeMetrics,
  QVURuntimeMetricsFactory,
  QVUMetricsSwallow,
  QVUCrashLog,
  QVURuntimeDiagnostics,
};
