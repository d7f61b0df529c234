// Globals of page/runtime, published by the registry.
import { QVUBootProgress } from './bootProgress';
import { QVURuntimeBoundary } from './boundary';
import { QVURuntimeChannel } from './channel';
import { QVUCrashLog } from './crashLog';
import { QVURuntimeDiagnosticRecord } from './diagnosticRecord';
import { QVURuntimeDiagnostics } from './diagnostics';
import { QVURuntimeError } from './error';
import { QVURuntimeFetch } from './fetch';
import { QVURuntimeLifecycle, QVURuntimeLifecycleFactory } from './lifecycle';
import { QVURuntimeMetrics, QVURuntimeMetricsFactory } from './metrics';
import { QVURuntimeRecord } from './record';
import { QVURuntimeRecovery } from './recovery';
import { QVURuntimeExecutionContext, QVURuntimeRunContext } from './runContext';
import { QVUMetricsSwallow } from './swallow';

export const runtimeGlobals = {
  QVURuntimeError,
  QVURuntimeFetch,
  QVURuntimeDiagnosticRecord,
  QVURuntimeRecord,
  QVURuntimeMetrics,
  QVURuntimeMetricsFactory,
  QVUMetricsSwallow,
  QVUCrashLog,
  QVURuntimeDiagnostics,
  QVUBootProgress,
  QVURuntimeRecovery,
  QVURuntimeRunContext,
  QVURuntimeExecutionContext,
  QVURuntimeLifecycle,
  QVURuntimeLifecycleFactory,
  QVURuntimeChannel,
  QVURuntimeBoundary,
};
