/** An image node's picture replaced from a chosen file, through the image import; the old picture stays on failure. */
import { notice } from '../actions';
import { fileDataUrl } from './clipboard';
import type { WorkbenchContext } from './ports';

export const REF_MSG = Object.freeze({
  importFailed: '上传图片处理失败，未修改原参考图',
  readFailed: '读取图片文件失败：',
});

export async function replaceRefPicture(
  ctx: Pick<WorkbenchContext, 'admission' | 'history' | 'facade'>,
  nodeId: string,
  file: File,
): Promise<boolean> {
  let dataUrl: string;
  try {
    dataUrl = await fileDataUrl(file);
  } catch {
    notice('err', REF_MSG.readFailed + file.name);
    return false;
  }
  let reason = '';
  let value: unknown = null;
  let ok = false;
  try {
    const r = ctx.admission ? await ctx.admission.importDataUrl(dataUrl, file.name) : null;
    if (r?.ok) {
      ok = true;
      value = r.value;
    } else if (r) reason = r.reason;
  } catch (e) {
    reason = e instanceof Error ? e.message : '';
  }
  if (!ok) {
    notice('err', reason || REF_MSG.importFailed);
    return false;
  }
  if (!ctx.facade.snapshot().nodes.some((n) => n.id === nodeId)) return false;
  ctx.history.pushHistory();
  return ctx.history.updateNode(nodeId, { data: value, name: file.name, localName: null, url: '' });
}
