/**
 * The thumbnail port: a picture's longest edge brought down to `maxSide`,
 * re-encoded as JPEG. The page wiring may plug a version that runs off the
 * main thread; the default draws on a canvas here.
 */
export type MakeThumb = (blob: Blob, maxSide: number) => Promise<Blob>;

export const THUMB_QUALITY = 0.72;

/** The size a picture is drawn at so its longest edge is at most `maxSide`; never enlarged. */
export function fitWithin(w: number, h: number, maxSide: number): { w: number; h: number } {
  if (!(w > 0 && h > 0)) return { w: 0, h: 0 };
  const k = Math.min(1, maxSide / Math.max(w, h));
  return { w: Math.max(1, Math.round(w * k)), h: Math.max(1, Math.round(h * k)) };
}

export const canvasThumb: MakeThumb = async (blob, maxSide) => {
  const bmp = await createImageBitmap(blob);
  try {
    const { w, h } = fitWithin(bmp.width, bmp.height, maxSide);
    if (!w) throw new Error('图片尺寸无效');
    if (typeof OffscreenCanvas === 'function') {
      const c = new OffscreenCanvas(w, h);
      const g = c.getContext('2d');
      if (!g) throw new Error('画布不可用');
      // JPEG has no transparency: a clear background would turn black.
      g.fillStyle = '#fff';
      g.fillRect(0, 0, w, h);
      g.drawImage(bmp, 0, 0, w, h);
      return await c.convertToBlob({ type: 'image/jpeg', quality: THUMB_QUALITY });
    }
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    const g = c.getContext('2d');
    if (!g) throw new Error('画布不可用');
    g.fillStyle = '#fff';
    g.fillRect(0, 0, w, h);
    g.drawImage(bmp, 0, 0, w, h);
    return await new Promise<Blob>((resolve, reject) =>
      c.toBlob((b) => (b ? resolve(b) : reject(new Error('缩略图编码失败'))), 'image/jpeg', THUMB_QUALITY),
    );
  } finally {
    bmp.close();
  }
};
