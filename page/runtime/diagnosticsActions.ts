import { messageOf } from '../lib/guards';
/** Export and copy of the diagnostics report, with the notices the user sees for each outcome. */

export interface DiagnosticsInput {
  version?: string;
  commit?: string;
  generatedAt?: number;
  browser?: string;
  workspace?: { id?: string; nodeCount?: number };
  tasks?: unknown[];
  storage?: unknown;
  lifecycle?: unknown;
  scheduler?: { active?: number; queued?: number };
  metrics?: unknown;
  crash?: unknown;
  stats?: unknown;
  [extra: string]: unknown;
}

type ToastType = 'ok' | 'err' | 'info';

export interface DiagnosticsModule {
  toJson(input?: DiagnosticsInput): string;
}

export interface ExportDeps {
  /** The diagnostics module, or nothing where it is not part of the build. */
  diagnostics: DiagnosticsModule | null | undefined;
  input: () => DiagnosticsInput;
  toast: (text: string, type: ToastType) => unknown;
  /** Saves a file; defaults to a browser download. */
  save?: (blob: Blob, name: string) => unknown;
  now?: () => number;
}

export function diagnosticsFileName(at: number): string {
  const d = new Date(at);
  const pad = (n: number) => String(n).padStart(2, '0');
  return `tavun-diagnostics-${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}.json`;
}

export function browserDownload(blob: Blob, name: string): void {
  const url = URL.createObjectURL(blob);
  try {
    const a = document.createElement('a');
    a.href = url;
    a.download = name;
    a.style.display = 'none';
    document.body.appendChild(a);
    a.click();
    a.remove();
  } finally {
    setTimeout(() => URL.revokeObjectURL(url), 30_000);
  }
}

export async function exportDiagnostics(deps: ExportDeps): Promise<{ ok: boolean; name?: string; error?: string }> {
  if (!deps.diagnostics || typeof deps.diagnostics.toJson !== 'function') {
    deps.toast('当前环境不支持运行诊断导出', 'err');
    return { ok: false, error: 'unsupported' };
  }
  try {
    const json = deps.diagnostics.toJson(deps.input());
    const name = diagnosticsFileName((deps.now ?? Date.now)());
    await (deps.save ?? browserDownload)(new Blob([json], { type: 'application/json' }), name);
    deps.toast('已导出运行诊断（不含 Key、提示词和图片）', 'ok');
    return { ok: true, name };
  } catch (e) {
    const error = messageOf(e, String(e));
    deps.toast('诊断导出失败：' + error, 'err');
    return { ok: false, error };
  }
}

export interface CopyDeps {
  diagnostics: DiagnosticsModule | null | undefined;
  input: () => DiagnosticsInput;
  toast: (text: string, type: ToastType) => unknown;
  clipboard?: { writeText(text: string): Promise<void> } | null;
}

export async function copyDiagnostics(deps: CopyDeps): Promise<boolean> {
  const clip =
    deps.clipboard === undefined ? (typeof navigator !== 'undefined' ? navigator.clipboard : null) : deps.clipboard;
  if (!clip || typeof clip.writeText !== 'function') {
    deps.toast('当前环境不支持复制，请用「导出 JSON」', 'err');
    return false;
  }
  let json: string;
  try {
    if (!deps.diagnostics) throw new Error('诊断模块不可用');
    json = deps.diagnostics.toJson(deps.input());
  } catch (e) {
    deps.toast('生成诊断信息失败：' + messageOf(e, String(e)), 'err');
    return false;
  }
  try {
    await clip.writeText(json);
    deps.toast('诊断信息已复制到剪贴板', 'ok');
    return true;
  } catch {
    deps.toast('复制失败（权限被拒或非安全上下文）；请改用「导出 JSON」', 'err');
    return false;
  }
}
