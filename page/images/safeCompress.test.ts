import { describe, expect, it } from 'vitest';
import type { CanvasNode } from '../document/model';
import { createSafeCompress, findOversized, SAFE_COMPRESS_MIN_CHARS } from './safeCompress';

const big = (c: string) => 'data:image/png;base64,' + c.repeat(SAFE_COMPRESS_MIN_CHARS);
const node = (id: string, data: Record<string, unknown>) => ({ id, type: 'ref', x: 0, y: 0, data }) as CanvasNode;

function rig(nodes: CanvasNode[], ratio: number) {
  let live = nodes;
  let flag = false;
  const lines: string[] = [];
  const progress: string[] = [];
  const commits: CanvasNode[][] = [];
  const kept: string[] = [];
  const sc = createSafeCompress({
    flagDone: () => flag,
    setFlagDone: () => {
      flag = true;
    },
    compress: async (d, o) => {
      expect(o).toMatchObject({ force: true, maxMB: 0, maxEdge: 1600, quality: 0.85, format: 'keep' });
      return d.slice(0, Math.floor(d.length * ratio));
    },
    keepOriginal: async (d) => void kept.push(d),
    overlay: () => ({ progress: (t) => void progress.push(t), close: () => void progress.push('closed') }),
    log: (l) => void lines.push(l),
    sleep: async () => {},
  });
  const access = {
    nodes: () => live,
    config: () => ({ format: 'keep' }),
    commit: (n: CanvasNode[]) => {
      commits.push(n);
      live = n;
    },
  };
  return { sc, access, lines, progress, commits, kept, flag: () => flag, live: () => live };
}

describe('one-time compression of oversized inline pictures', () => {
  it('finds them in fields, array elements and objects’ values, and only those over 2.5 MiB', () => {
    const found = findOversized([
      node('a', { data: big('A'), url: 'data:image/png;base64,AAAA' }),
      node('b', { images: ['x', big('B'), { value: big('C') }], ref: { value: big('D') } }),
    ]);
    expect(found.map((f) => [f.nodeId, f.path])).toEqual([
      ['a', ['data']],
      ['b', ['images', 1]],
      ['b', ['images', 2, 'value']],
      ['b', ['ref', 'value']],
    ]);
  });

  it('replaces a picture when the result is under 80 % of it, keeps the original copy, and runs once', async () => {
    const r = rig([node('a', { data: big('A') }), node('b', { images: [{ value: big('B') }] })], 0.5);
    expect(await r.sc.start(r.access)).toBe(2);
    expect((r.live()[0].data.data as string).length).toBeLessThan(SAFE_COMPRESS_MIN_CHARS);
    expect(((r.live()[1].data.images as { value: string }[])[0].value as string).length).toBeLessThan(
      SAFE_COMPRESS_MIN_CHARS,
    );
    expect(r.kept).toHaveLength(2);
    expect(r.progress[0]).toBe('准备中…');
    expect(r.progress[1]).toMatch(/^第 1 \/ 2 张 · \d+\.\dMB$/);
    expect(r.progress.at(-1)).toBe('closed');
    expect(r.lines[0]).toMatch(/^\[qvu\] 画板图片压缩完成（.+）：2 张，\d+\.\dMB → \d+\.\dMB$/);
    expect(r.flag()).toBe(true);
    expect(await r.sc.start(r.access)).toBeNull();
  });

  it('a board without oversized pictures is left alone and nothing is written', async () => {
    const r = rig([node('a', { data: 'data:image/png;base64,AAAA' })], 0.5);
    expect(await r.sc.start(r.access)).toBe(0);
    expect(r.flag()).toBe(false);
    expect(r.progress).toEqual([]);
  });

  it('leaves a picture unchanged when the compressed form is 85 % of its size', async () => {
    const nodes = [node('a', { data: big('A') })];
    const r = rig(nodes, 0.85);
    expect(await r.sc.start(r.access)).toBe(0);
    expect(r.commits).toHaveLength(0);
    expect(r.live()).toBe(nodes);
    expect(r.flag()).toBe(true);
  });

  it('does not overwrite a value changed while it was being compressed', async () => {
    const r = rig([node('a', { data: big('A') })], 0.5);
    const real = r.access.nodes;
    let calls = 0;
    r.access.nodes = () => (++calls > 1 ? [node('a', { data: 'data:image/png;base64,new' })] : real());
    expect(await r.sc.start(r.access)).toBe(0);
    expect(r.commits).toHaveLength(0);
  });
});
