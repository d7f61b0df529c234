/**
 * Canvas-file figures in the browser: a board of 100 reference nodes, each
 * holding a stored 2 MB picture, exported (pictures read back and inlined)
 * and imported again (read, parsed, checked, given fresh ids, placed).
 */
import { canvasFileBlob, importGraph, parseCanvasFile, placeAppended } from '../../page/canvas/canvasFile';
import type { CanvasNode } from '../../page/document/model';
import { createCanvasNormalizer } from '../../page/document/normalize';
import { uid } from '../../page/document/uid';

const heap = (): number =>
  (performance as unknown as { memory?: { usedJSHeapSize: number } }).memory?.usedJSHeapSize ?? 0;

function blobToDataUrl(b: Blob): Promise<string> {
  return new Promise((res, rej) => {
    const r = new FileReader();
    r.onload = () => res(String(r.result));
    r.onerror = () => rej(r.error);
    r.readAsDataURL(b);
  });
}

export async function runCanvasFileBench(count = 100, bytes = 2 * 1024 * 1024) {
  // Pictures live outside the script heap, as in the image store.
  const store = new Map<string, Blob>();
  const nodes: CanvasNode[] = [];
  for (let i = 0; i < count; i++) {
    const raw = new Uint8Array(bytes);
    for (let o = 0; o < bytes; o += 65536) crypto.getRandomValues(raw.subarray(o, Math.min(bytes, o + 65536)));
    store.set('imgblob_' + i, new Blob([raw], { type: 'image/png' }));
    nodes.push({
      id: 'n' + i,
      type: 'ref',
      x: (i % 10) * 300,
      y: Math.floor(i / 10) * 300,
      data: { url: '', data: { __blob: 'imgblob_' + i }, name: `p${i}.png` },
    });
  }
  const edges = nodes.slice(1).map((n, i) => ({ id: 'e' + i, from: nodes[i].id, to: n.id }));
  const graph = { nodes, edges, groups: [{ id: 'g0', name: 'G', memberIds: nodes.slice(0, 10).map((n) => n.id) }] };
  const resolve = (v: unknown) => blobToDataUrl(store.get((v as { __blob: string }).__blob)!);

  let peak = heap();
  const sample = () => {
    peak = Math.max(peak, heap());
  };
  const base = heap();
  let t = performance.now();
  const blob = await canvasFileBlob({ graph }, async (v) => {
    const s = await resolve(v);
    sample();
    return s;
  });
  const exportMs = performance.now() - t;
  sample();
  const exportPeak = peak;

  peak = heap();
  t = performance.now();
  const text = await blob.text();
  sample();
  const parsed = parseCanvasFile(text);
  sample();
  if (!parsed.ok) throw new Error(parsed.error);
  const r = importGraph(parsed.file, { uid, normalizer: createCanvasNormalizer() });
  if (!r.ok) throw new Error(r.error);
  const placed = placeAppended(r.graph.nodes, [], { x: 0, y: 0 });
  sample();
  const importMs = performance.now() - t;
  return {
    images: count,
    imageBytes: bytes,
    fileBytes: blob.size,
    nodes: placed.length,
    exportMs,
    importMs,
    baseMB: base / 2 ** 20,
    exportPeakMB: exportPeak / 2 ** 20,
    importPeakMB: peak / 2 ** 20,
  };
}

(globalThis as { runCanvasFileBench?: typeof runCanvasFileBench }).runCanvasFileBench = runCanvasFileBench;
