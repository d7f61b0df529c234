/**
 * The "⚙️ 设置" dialog: a draft built once on open, pages that edit it, one
 * save that sends it as a single `config` payload. Closing without saving
 * drops the draft.
 */
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from 'react';
import { QVUServiceConfig } from '../../generation/page';
import { QVUCrashLog } from '../../runtime/crashLog';
import { useAppearancePreview, useDraggableModal } from '../modalDrag';
import type { ThemeControl } from '../themeMode';
import { AppearancePage } from './AppearancePage';
import { DiagPage } from './DiagPage';
import { privateToolsOn, subscribePrivateTools } from './devTools';
import { GeneralPage, HotkeysPage, SizesPage } from './PrefsPages';
import { buildDraft, draftPayload, llmSaveWarning, savedText, templateBlock, type Draft } from './draft';
import { type Status } from './parts';
import { ServicesPage } from './ServicesPage';
import { LlmPage } from './LlmPage';
import { TransferPage } from './TransferPage';

export interface TabDef {
  id: string;
  label: string;
}

/** Only the tabs whose records this build has. */
export const TABS: readonly TabDef[] = Object.freeze([
  { id: 'general', label: '通用' },
  { id: 'appearance', label: '外观' },
  { id: 'gen', label: '生图服务' },
  { id: 'llm', label: 'LLM 服务' },
  { id: 'img', label: '图片传输' },
  { id: 'sizes', label: '尺寸预设' },
  { id: 'hotkeys', label: '快捷键' },
  { id: 'diag', label: '诊断' },
]);

export interface SettingsModalProps {
  initialTab?: string;
  theme: ThemeControl;
  version: string;
  onClose(): void;
  onSaved?(): void;
}

const MIN_W = 760;
const MIN_H = 480;

export function SettingsModal({ initialTab = 'general', theme, version, onClose, onSaved }: SettingsModalProps) {
  const [tab, setTab] = useState(initialTab);
  const [draft, setDraft] = useState<Draft | null>(null);
  const [status, setStatus] = useState<Status>(null);
  const [saving, setSaving] = useState(false);
  const [llmWarn, setLlmWarn] = useState('');
  const [selected, setSelected] = useState('');
  const [size, setSize] = useState<{ w: number; h: number } | null>(null);
  const drag = useDraggableModal();
  const box = useRef<HTMLDivElement>(null);
  const privateTools = useSyncExternalStore(subscribePrivateTools, privateToolsOn);
  const dark = useSyncExternalStore(theme.subscribe, theme.dark);
  // The appearance last saved: what comes back when the dialog closes or the tab is left.
  const savedLook = useRef<unknown>(null);
  const look = draft?.canvas.appearance;
  const preview = useMemo(() => ({ canvas: { appearance: look } }), [look]);
  useAppearancePreview(
    tab === 'appearance' && !!draft,
    preview,
    () => savedLook.current ?? QVUServiceConfig.wRawCfg(),
    dark,
  );

  useEffect(() => setTab(initialTab), [initialTab]);
  useEffect(() => {
    let live = true;
    void QVUServiceConfig.api('config').then((view) => live && setDraft(buildDraft(view)));
    return () => {
      live = false;
    };
  }, []);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      // A shortcut field takes Escape as a binding; an open confirm answers it itself.
      const inField = e.target instanceof Element && !!e.target.closest('[data-hotkey]');
      if (e.key === 'Escape' && !inField && !document.querySelector('.qvu-confirm-overlay')) {
        e.stopPropagation();
        onClose();
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [onClose]);

  const update = useCallback((fn: (d: Draft) => Draft) => setDraft((d) => (d ? fn(d) : d)), []);

  const save = async () => {
    if (!draft) return;
    const warn = llmSaveWarning(draft.llm);
    if (warn) {
      setLlmWarn(warn);
      setTab('llm');
      return;
    }
    const blocked = templateBlock(draft);
    if (blocked) {
      setStatus({ type: 'err', text: blocked });
      setTab('gen');
      return;
    }
    setLlmWarn('');
    setStatus(null);
    setSaving(true);
    let result: unknown;
    try {
      result = await QVUServiceConfig.api('config', draftPayload(draft));
    } catch (e) {
      result = { ok: false, error: e instanceof Error ? e.message : String(e) };
    }
    setSaving(false);
    const st = savedText(result as Parameters<typeof savedText>[0], draft);
    setStatus(st);
    if ((result as { ok?: boolean })?.ok) {
      QVUCrashLog.breadcrumb('config-save', draft.providers.length + ' providers');
      savedLook.current = { canvas: { appearance: draft.canvas.appearance } };
      // Typed keys leave the fields: from now on they show only masked.
      const view = await QVUServiceConfig.api('config');
      setDraft(buildDraft(view));
      onSaved?.();
    }
  };

  const resize = (e: React.PointerEvent) => {
    const r = box.current?.getBoundingClientRect();
    if (!r) return;
    const x0 = e.clientX;
    const y0 = e.clientY;
    const move = (ev: PointerEvent) =>
      setSize({
        w: Math.max(MIN_W, Math.min(r.width + ev.clientX - x0, window.innerWidth - 40)),
        h: Math.max(MIN_H, Math.min(r.height + ev.clientY - y0, window.innerHeight - 40)),
      });
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

  let body: ReactNode = <p className="qvu-set-hint">读取配置中…</p>;
  if (draft) {
    const props = { draft, update, setStatus };
    if (tab === 'gen')
      body = <ServicesPage {...props} selected={selected} onSelect={setSelected} privateTools={privateTools} />;
    else if (tab === 'llm') body = <LlmPage {...props} warning={llmWarn} />;
    else if (tab === 'img') body = <TransferPage {...props} />;
    else if (tab === 'appearance') body = <AppearancePage {...props} theme={theme} />;
    else if (tab === 'sizes') body = <SizesPage {...props} />;
    else if (tab === 'hotkeys') body = <HotkeysPage {...props} />;
    else if (tab === 'diag') body = <DiagPage version={version} />;
    else body = <GeneralPage {...props} version={version} />;
  }
  return (
    <div
      className="qvu-set-mask"
      onWheel={(e) => e.stopPropagation()}
      onPointerDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div
        ref={box}
        className="qvu-set-dialog"
        role="dialog"
        aria-modal="true"
        aria-label="设置"
        style={{ ...drag.style, ...(size ? { width: size.w, height: size.h } : null) }}
      >
        <div className="qvu-set-head" title="按住拖动窗口" onPointerDown={drag.onHeadPointerDown}>
          <span className="qvu-set-title">⚙️ 设置</span>
          <button
            type="button"
            className="qvu-set-close"
            aria-label="关闭"
            title="关闭"
            onPointerDown={(e) => e.stopPropagation()}
            onClick={onClose}
          >
            ×
          </button>
        </div>
        <div className="qvu-set-main">
          <nav className="qvu-set-nav" aria-label="设置分类">
            <div className="qvu-set-nav-head">选项</div>
            {TABS.map((t) => (
              <button
                key={t.id}
                type="button"
                className={t.id === tab ? 'qvu-set-tab on' : 'qvu-set-tab'}
                aria-current={t.id === tab ? 'page' : undefined}
                onClick={() => setTab(t.id)}
              >
                {t.label}
              </button>
            ))}
          </nav>
          <div className="qvu-set-body">
            {body}
            {status ? (
              <p className={'qvu-set-status ' + status.type} role="status">
                {status.text}
              </p>
            ) : null}
          </div>
        </div>
        <div className="qvu-set-foot">
          <button type="button" className="qvu-set-save" disabled={saving || !draft} onClick={() => void save()}>
            {saving ? '保存中…' : '保存配置'}
          </button>
        </div>
        <div className="qvu-set-resize" title="拖动调整窗口大小" onPointerDown={resize} />
      </div>
    </div>
  );
}
