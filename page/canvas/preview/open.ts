/** The preview opened on a node: its picture, or every picture it shows. */
import type { CanvasNode } from '../../document/model';
import { resultPictureOf } from '../../generation/results';
import { canvasFacade } from '../active';
import { outPictures } from '../bodies/OutBody';
import { refPictureOf } from '../bodies/pictures';
import { showImagePreview, type PreviewItem } from './ImagePreview';

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => !!v && typeof v === 'object' && !Array.isArray(v);

/** The pictures a node shows, in its order. */
export function nodePictures(node: CanvasNode): PreviewItem[] {
  if (node.type === 'ref') {
    const p = refPictureOf(node);
    return p ? [{ src: p.value }] : [];
  }
  if (node.type === 'out') return outPictures(node.id).map((src) => ({ src }));
  const out: PreviewItem[] = [];
  for (const e of Array.isArray(node.data.result) ? node.data.result : [])
    if (isObj(e) && Array.isArray(e.items))
      for (const it of e.items) {
        const src = resultPictureOf(it);
        if (src) out.push({ src });
      }
  return out;
}

export function openNodePreview(id: string, at = 0): boolean {
  const node = canvasFacade()
    .snapshot()
    .nodes.find((n) => n.id === id);
  return node ? showImagePreview(nodePictures(node), at) : false;
}
