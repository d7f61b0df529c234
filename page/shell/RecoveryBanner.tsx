/** The bar offering a snapshot whose save failed, and the notices of a board list that could not be read and of a failed storage check. */
import { useState, useSyncExternalStore } from 'react';
import type { SaveRecovery } from '../runtime/saveRecovery';
import type { WorkspaceState } from '../runtime/bootBoards';
import { storageCheckBar, type StorageCheck } from '../storage/check';

export interface StorageCheckSource {
  view(): StorageCheck | null;
  subscribe(listener: () => void): () => void;
}

export function RecoveryBanner({ recovery }: { recovery: SaveRecovery }) {
  const v = useSyncExternalStore(recovery.subscribe, recovery.view);
  if (!v.record) return null;
  return (
    <div className="qvu-recovery-bar" role="alert" data-testid="qvu-save-recovery">
      <span>有一份未安全保存的画布快照：{v.record.error.message || '保存失败'}</span>
      {v.boardMissing ? (
        <>
          <span className="qvu-recovery-note">原画布已不存在，可把快照另存为新画布</span>
          <button type="button" disabled={v.busy} onClick={() => void recovery.saveAsNew()}>
            另存为新画布
          </button>
        </>
      ) : (
        <button type="button" disabled={v.busy} onClick={() => void recovery.retry()}>
          重试保存
        </button>
      )}
      <button type="button" title="仅删除恢复提示，不会修改当前画布" onClick={recovery.dismiss}>
        忽略
      </button>
      {v.failure ? <span className="qvu-recovery-failure">{v.failure}</span> : null}
    </div>
  );
}

export function BoardReadNotice({ workspace }: { workspace: WorkspaceState }) {
  const v = useSyncExternalStore(workspace.subscribe, workspace.view);
  if (!v.readError) return null;
  return (
    <div className="qvu-notice qvu-notice-err" role="alert" data-testid="qvu-board-read-error">
      画布列表读取失败：{v.readError}（正在重试，期间不会保存）
    </div>
  );
}

export function StorageCheckNotice({ source }: { source: StorageCheckSource }) {
  const check = useSyncExternalStore(source.subscribe, source.view);
  const [closed, setClosed] = useState(false);
  const text = check ? storageCheckBar(check) : null;
  if (!text || closed) return null;
  return (
    <div className="qvu-notice qvu-notice-err" role="alert" data-testid="qvu-storage-check">
      <span>{text}</span>
      <button type="button" title="关闭提示" onClick={() => setClosed(true)}>
        知道了
      </button>
    </div>
  );
}
