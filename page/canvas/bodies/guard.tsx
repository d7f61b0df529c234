/**
 * The boundary around each node body: a body that throws while it is built
 * shows a compact error inside its own card and is recorded; the canvas and
 * the other cards go on.
 */
import { Component, type ErrorInfo, type ReactNode } from 'react';
import type { CanvasNode } from '../../document/model';
import { QVUCrashLog } from '../../runtime/crashLog';

interface GuardProps {
  node: CanvasNode;
  children: ReactNode;
}

interface GuardState {
  error: unknown;
  /** The node record the error belongs to: a changed record gets another try. */
  failed: CanvasNode | null;
}

export const errorText = (e: unknown): string =>
  e instanceof Error ? e.message || e.name : typeof e === 'string' ? e : String(e ?? '');

export function BodyError({ prefix, error }: { prefix: string; error: unknown }) {
  const text = prefix + errorText(error);
  return (
    <div className="qvu-body-error" title={text}>
      {text}
    </div>
  );
}

export class BodyGuard extends Component<GuardProps, GuardState> {
  state: GuardState = { error: null, failed: null };

  static getDerivedStateFromError(error: unknown): Partial<GuardState> {
    return { error };
  }

  static getDerivedStateFromProps(props: GuardProps, state: GuardState): Partial<GuardState> | null {
    if (state.error !== null && state.failed && state.failed !== props.node) return { error: null, failed: null };
    return null;
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    this.setState({ failed: this.props.node });
    try {
      QVUCrashLog.record('render-sync', {
        scope: 'renderBody:' + this.props.node.type,
        message: errorText(error),
        stack: (error instanceof Error ? error.stack : '') || info.componentStack || '',
        nodeId: this.props.node.id,
      });
    } catch {
      /* recording is best effort */
    }
  }

  render() {
    if (this.state.error !== null) return <BodyError prefix="渲染错误：" error={this.state.error} />;
    return this.props.children;
  }
}
