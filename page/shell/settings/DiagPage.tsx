/** The diagnostics page: the report's copy and export, the heap figure, and the crash log's lists. */
import { useState } from 'react';
import { QVUCrashLog, type HeapFigures } from '../../runtime/crashLog';
import { QVURuntimeDiagnostics } from '../../runtime/diagnostics';
import { askOrNative } from '../confirm';
import { Group, Hint } from './parts';

const toast = (text: string, type: 'ok' | 'err' | 'info') =>
  window.dispatchEvent(new CustomEvent('qvu:toast', { detail: { type, text } }));

export function DiagPage({ version }: { version: string }) {
  const [, setTick] = useState(0);
  const refresh = () => setTick((n) => n + 1);
  const heap = QVUCrashLog.memoryNow() as HeapFigures | null;
  const entries = QVUCrashLog.entries().slice().reverse();
  const crumbs = QVUCrashLog.breadcrumbs().slice().reverse();
  const samples = QVUCrashLog.samples().slice().reverse().slice(0, 20);
  const input = () => ({ version });
  return (
    <div className="qvu-set-page" data-page="diag">
      <Group title="运行诊断">
        <Hint>
          用于排查「崩溃 / 内存占用高 / 界面出错」。记录只存在本机（localStorage），不含
          Key、提示词和图片本体；进程/标签页意外结束后重开仍能看到崩溃前的记录。
        </Hint>
        <div className="qvu-set-inline wrap">
          <button type="button" className="qvu-set-btn" onClick={refresh}>
            刷新
          </button>
          <button
            type="button"
            className="qvu-set-btn"
            onClick={() => void QVURuntimeDiagnostics.copy(input(), { toast })}
          >
            复制诊断 JSON
          </button>
          <button
            type="button"
            className="qvu-set-btn"
            onClick={() => void QVURuntimeDiagnostics.exportFile(input(), { toast })}
          >
            导出 JSON
          </button>
          <button
            type="button"
            className="qvu-set-btn danger"
            onClick={() =>
              void askOrNative('清空本机诊断记录？', { title: '清空诊断记录', okText: '清空' }).then((ok) => {
                if (!ok) return;
                QVUCrashLog.clear();
                refresh();
              })
            }
          >
            清空记录
          </button>
        </div>
        <p className="qvu-set-fig">版本 {version || '未知'}</p>
        <p className="qvu-set-fig">
          {heap && heap.limitMB
            ? `JS 堆 ${heap.usedMB}MB / ${heap.limitMB}MB（${Math.round(heap.ratio * 100)}%）`
            : 'JS 堆 当前环境不提供'}
        </p>
      </Group>
      <Group title={`崩溃 / 错误记录（最近 ${entries.length} 条 · 上限 20）`}>
        {entries.length ? (
          <ul className="qvu-set-log">
            {entries.map((e) => (
              <li key={e.ts + e.message}>
                {e.time} · {e.kind} · {e.scope} · {e.message}
              </li>
            ))}
          </ul>
        ) : (
          <Hint>暂无记录 ✅</Hint>
        )}
      </Group>
      <Group title={`内存 / 规模采样（每 15 秒一条 · 最近 ${samples.length} 条）`}>
        {samples.length ? (
          <ul className="qvu-set-log">
            {samples.map((s) => (
              <li key={s.ts}>
                {s.time} · 画板 {s.boards} · 节点 {s.nodes} · 图片 {s.images} · 本地 {s.localKB}KB
              </li>
            ))}
          </ul>
        ) : (
          <Hint>暂无采样（每 15 秒采一次，稍等即可）</Hint>
        )}
      </Group>
      <Group title="操作面包屑（崩溃前最后做了什么）">
        {crumbs.length ? (
          <ul className="qvu-set-log">
            {crumbs.map((b) => (
              <li key={b.ts + b.kind + b.detail}>
                {b.time} · {b.kind} · {b.detail}
              </li>
            ))}
          </ul>
        ) : (
          <Hint>暂无操作记录</Hint>
        )}
      </Group>
    </div>
  );
}
