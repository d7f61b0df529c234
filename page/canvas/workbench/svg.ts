/**
 * SVG references: a vector picture becomes a PNG before a model sees it. The
 * SVG is only ever decoded as an image from a Blob, never put into the
 * document as markup, and fetched without credentials.
 */
export const SVG_MAX_EDGE = 1600;
export const SVG_TIMEOUT_MS = 15000;

function unwrapProxy(text: string): string {
  const m = /\/api\/img\b[^?#]*\?([^#]*)/.exec(text);
  if (!m) return text;
  const u = new URLSearchParams(m[1]).get('url');
  return u || text;
}

/** Whether an address names an SVG picture (by data-URL type or path extension). */
export function isSvgAddress(src: unknown): boolean {
  if (typeof src !== 'string' || !src) return false;
  if (src.startsWith('data:')) return /^data:image\/svg\+xml[;,]/i.test(src);
  const path = unwrapProxy(src).split('#')[0].split('?')[0];
  return /\.svg$/i.test(path);
}

/** Width and height an SVG declares (attributes, else its viewBox); null when neither. */
export function svgSizeOf(text: string): { w: number; h: number } | null {
  const tag = /<svg\b[^>]*>/i.exec(text)?.[0];
  if (!tag) return null;
  const attr = (name: string) => {
    const m = new RegExp(`\\s${name}\\s*=\\s*["']\\s*([0-9.]+)(px)?\\s*["']`, 'i').exec(tag);
    return m ? parseFloat(m[1]) : NaN;
  };
  const w = attr('width'),
    h = attr('height');
  if (w > 0 && h > 0) return { w, h };
  const vb = /\sviewBox\s*=\s*["']([^"']*)["']/i
    .exec(tag)?.[1]
    .trim()
    .split(/[\s,]+/)
    .map(Number);
  if (vb && vb.length === 4 && vb[2] > 0 && vb[3] > 0) return { w: vb[2], h: vb[3] };
  return null;
}

/** Size after scaling down (never up) so the longer edge is at most `max`. */
export function fitEdge(w: number, h: number, max: number): { w: number; h: number } {
  const k = Math.min(1, max / Math.max(w, h));
  return { w: Math.max(1, Math.round(w * k)), h: Math.max(1, Math.round(h * k)) };
}

/** Rasterises an SVG Blob to a PNG data URL on a white background. */
export async function rasterizeSvgBlob(blob: Blob, max = SVG_MAX_EDGE, timeoutMs = SVG_TIMEOUT_MS): Promise<string> {
  const text = await blob.text();
  const declared = svgSizeOf(text);
  const url = URL.createObjectURL(new Blob([text], { type: 'image/svg+xml' }));
  try {
    const img = new Image();
    await new Promise<void>((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('timeout')), timeoutMs);
      img.onload = () => {
        clearTimeout(timer);
        resolve();
      };
      img.onerror = () => {
        clearTimeout(timer);
        reject(new Error('decode'));
      };
      img.src = url;
    });
    const base =
      declared ??
      (img.naturalWidth > 0 && img.naturalHeight > 0
        ? { w: img.naturalWidth, h: img.naturalHeight }
        : { w: max, h: max });
    const size = fitEdge(base.w, base.h, max);
    const canvas = document.createElement('canvas');
    canvas.width = size.w;
    canvas.height = size.h;
    const g = canvas.getContext('2d');
    if (!g) throw new Error('canvas');
    g.fillStyle = '#fff';
    g.fillRect(0, 0, size.w, size.h);
    g.drawImage(img, 0, 0, size.w, size.h);
    const out = canvas.toDataURL('image/png');
    if (!out.startsWith('data:image/png')) throw new Error('encode');
    return out;
  } finally {
    URL.revokeObjectURL(url);
  }
}
