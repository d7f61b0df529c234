/**
 * The render error boundary: a failure below it is recorded and shown in
 * place, so the rest of the page keeps working. Inside node bodies it is one
 * line with a retry; around the whole view it is a card with recovery actions.
 */
import { Component, useState, type ErrorInfo, type ReactNode } from 'react';
import { QVUCrashLog } from '../runtime/crashLog';
import { storageSelfCheck } from '../storage/selfCheck';

declare const __QVU_VERSION__: string;
const VERSION = typeof __QVU_VERSION__ !== 'undefined' ? __QVU_VERSION__ : '';

export const COMPONENT_STACK_CHARS = 800;

export interface BoundaryProps {
  scope: string;
  nodeId?: string;
  compact?: boolean;
  children?: ReactNode;
}

interface BoundaryState {
  error: unknown;
  round: number;
}

const messageOf = (e: unknown): string => {
  if (e && typeof e === 'object' && typeof (e as Error).message === 'string') return (e as Error).message;
  return typeof e === 'string' ? e : '';
};

/** The report "复制诊断信息" copies: the crash log and a storage self-check, no keys, prompts or images. */
export function boundaryReport(): string {
  return JSON.stringify({ crash: QVUCrashLog.report({ version: VERSION }), selfCheck: storageSelfCheck() }, null, 2);
}

function CopyDiagnostics() {
  const [done, setDone] = useState('');
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(boundaryReport());
      setDone('已复制');
    } catch {
      setDone('复制失败');
    }
  };
  return (
    <>
      <button type="button" title="复制错误记录与内存采样（不含 Key、提示词和图片）" onClick={() => void copy()}>
        复制诊断信息
      </button>
      {done ? <span className="qvu-boundary-copied">{done}</span> : null}
    </>
  );
}

export class ErrorBoundary extends Component<BoundaryProps, BoundaryState> {
  state: BoundaryState = { error: null, round: 0 };

  static getDerivedStateFromError(error: unknown): Partial<BoundaryState> {
    return { error: error ?? new Error('') };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    QVUCrashLog.record('boundary', {
      scope: this.props.scope,
      nodeId: this.props.nodeId ?? '',
      message: messageOf(error),
      stack: error && typeof error === 'object' ? String((error as Error).stack ?? '') : '',
      version: VERSION,
      extra: { componentStack: String(info?.componentStack ?? '').slice(0, COMPONENT_STACK_CHARS) },
    });
  }

  private retry = () => this.setState((s) => ({ error: null, round: s.round + 1 }));

  render(): ReactNode {
    const { error, round } = this.state;
    if (!error) {
      // A new key after a retry remounts the subtree instead of reusing its broken state.
      return <BoundaryBody key={round}>{this.props.children}</BoundaryBody>;
    }
    const message = messageOf(error);
    if (this.props.compact) {
      return (
        <div className="qvu-boundary-compact" role="alert" data-scope={this.props.scope}>
          <span>渲染错误：{message}</span>
          <button type="button" onClick={this.retry}>
            重试渲染
          </button>
        </div>
      );
    }
    return (
      <div className="qvu-boundary-full" role="alert" data-scope={this.props.scope}>
        <div className="qvu-boundary-card">
          <h2>界面出错了（已自动记录，可尝试恢复）</h2>
          <pre className="qvu-boundary-message">{message || '未知错误'}</pre>
          <div className="qvu-boundary-actions">
            <button type="button" onClick={this.retry}>
              尝试恢复
            </button>
            <button type="button" onClick={() => location.reload()}>
              重新加载页面
            </button>
            <CopyDiagnostics />
          </div>
          <small>完整记录在「设置 → 诊断」里，可导出 JSON</small>
        </div>
      </div>
    );
  }
}

function BoundaryBody({ children }: { children?: ReactNode }) {
  return <>{children}</>;
}

export const QVUUIErrorBoundary = Object.freeze({ ErrorBoundary, report: boundaryReport });
