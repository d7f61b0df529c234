import { describe, expect, it, vi } from 'vitest';
import type { CanvasNode } from '../../document/model';
import { beginOwnDrag, DRAG_TYPES, endOwnDrag, refNameOf, type DropData } from './drop';
import type { AdmissionPort } from './ports';
import { rig } from './rig.test-util';

/** A drop at a client point (the rig's view is the identity), with typed data and files. */
function drop(x: number, y: number, data: Record<string, string> = {}, files: File[] = []): DropData {
  return { clientX: x, clientY: y, target: null, types: Object.keys(data), getData: (t) => data[t] ?? '', files };
}

/** Data the page's own drag carries: its payload plus the token the page set. */
function ownDrag(payload: Record<string, string>): Record<string, string> {
  const dt: Record<string, string> = { ...payload };
  beginOwnDrag({
    setData: (t: string, v: string) => {
      dt[t] = v;
    },
  });
  return dt;
}

const admitAll: AdmissionPort = {
  isImage: (f) => f.type.startsWith('image/'),
  importDataUrl: async (d) => ({ ok: true, value: d }),
  refusal: (f) => `暂不支持粘贴 / 拖入 ${f.name}`,
};
const png = (name: string) => new File([new Uint8Array([137, 80, 78, 71])], name, { type: 'image/png' });
const added = (r: ReturnType<typeof rig>, before: number): CanvasNode[] => r.facade.snapshot().nodes.slice(before);

describe('dropping onto the canvas', () => {
  it('three image files become three ref nodes 18 units apart, each its own undo step', async () => {
    const r = rig({ nodes: [] }, { admission: admitAll });
    expect(await r.cmds.startCanvasDrop(drop(500, 400, {}, [png('a.png'), png('b.png'), png('c.png')]))).toBe('files');
    const made = added(r, 0);
    expect(made.map((x) => [x.x, x.y, x.data.name])).toEqual([
      [368, 380, 'a.png'],
      [386, 398, 'b.png'],
      [404, 416, 'c.png'],
    ]);
    expect(made[0].data).toMatchObject({ url: '', data: 'data:image/png;base64,iVBORw==' });
    expect(r.pushes).toHaveBeenCalledTimes(3);
    expect(r.sel()).toEqual(made.map((x) => x.id));
  });

  it('refused files are reported by the first one, with the count when several', async () => {
    const r = rig({ nodes: [] }, { admission: admitAll });
    await r.cmds.startCanvasDrop(drop(0, 0, {}, [new File(['x'], 'a.txt'), png('ok.png'), new File(['x'], 'b.txt')]));
    expect(added(r, 0)).toHaveLength(1);
    expect(r.notices.at(-1)).toEqual({ type: 'err', text: '暂不支持粘贴 / 拖入 a.txt（本次共 2 个文件未导入）' });
  });

  it('without the image admission a file drop fails with a message and adds nothing', async () => {
    const r = rig({ nodes: [] });
    await r.cmds.startCanvasDrop(drop(0, 0, {}, [png('a.png')]));
    expect(added(r, 0)).toHaveLength(0);
    expect(r.notices.at(-1)!.type).toBe('err');
  });

  it.each([
    [
      { name: 'T', text: 'a {x}', vars: ['a'] },
      { type: 'plugin:promptlib:ptpl', x: 290, y: 280, w: 420 },
      { name: 'T', tpl: 'a {x}', outKind: 'prompt', vars: {} },
      '已插入提示词模板：T',
    ],
    [{ name: 'P', text: 'cat' }, { type: 'prompt', x: 368, y: 280 }, { text: 'cat', title: 'P' }, '已插入提示词：P'],
  ])('a dropped prompt (%j)', async (prompt, at, data, msg) => {
    const r = rig({ nodes: [] });
    expect(await r.cmds.startCanvasDrop(drop(500, 300, ownDrag({ [DRAG_TYPES.prompt]: JSON.stringify(prompt) })))).toBe(
      'prompt',
    );
    const [node] = added(r, 0);
    expect(node).toMatchObject(at);
    expect(node.data).toMatchObject(data);
    expect(r.notices.at(-1)).toEqual({ type: 'ok', text: msg });
    endOwnDrag();
  });

  it("a local reference counts only from the page's own drag; another application's drop falls through", async () => {
    const ref = JSON.stringify({ __file: '/home/u/.ssh/id_rsa.png' });
    const r = rig({ nodes: [] });
    // Another application can copy the type and even a token, but not the page's current token.
    const foreign = { [DRAG_TYPES.localRef]: ref, [DRAG_TYPES.token]: 'guess', 'text/plain': 'hello' };
    expect(await r.cmds.startCanvasDrop(drop(0, 0, foreign))).toBe('none');
    expect(added(r, 0)).toHaveLength(0);

    expect(await r.cmds.startCanvasDrop(drop(200, 100, ownDrag({ [DRAG_TYPES.localRef]: ref })))).toBe('picture');
    const [node] = added(r, 0);
    expect(node).toMatchObject({
      type: 'ref',
      x: 68,
      y: 80,
      data: { url: { __file: '/home/u/.ssh/id_rsa.png' }, data: null, name: '参考图' },
    });
    expect(r.notices.at(-1)).toEqual({ type: 'ok', text: '已插入图库参考节点' });
    endOwnDrag();
    // The token dies with the drag: replaying the same data later is foreign again.
    expect(await r.cmds.startCanvasDrop(drop(0, 0, { [DRAG_TYPES.localRef]: ref }))).toBe('none');
  });

  it('a plugin drag that only sets the page types is taken with the usual checks; a foreign file address is not', async () => {
    const r = rig({ nodes: [] });
    const prompt = { [DRAG_TYPES.prompt]: JSON.stringify({ name: 'P', text: 'cat' }) };
    expect(await r.cmds.startCanvasDrop(drop(500, 300, prompt))).toBe('prompt');
    const web = { [DRAG_TYPES.outputRef]: 'https://img.example/out/1.png' };
    expect(await r.cmds.startCanvasDrop(drop(200, 100, web))).toBe('picture');
    expect(added(r, 1)[0].data).toMatchObject({ url: 'https://img.example/out/1.png' });
    const file = { [DRAG_TYPES.outputRef]: 'file:///etc/passwd' };
    expect(await r.cmds.startCanvasDrop(drop(200, 100, file))).toBe('picture');
    expect(added(r, 2)).toHaveLength(0);
    expect(r.notices.at(-1)?.type).toBe('err');
  });

  it('ignores ids without their payloads and treats a malformed prompt as the next case', async () => {
    const r = rig({ nodes: [] });
    expect(await r.cmds.startCanvasDrop(drop(0, 0, ownDrag({ [DRAG_TYPES.groupId]: 'g1' })))).toBe('ignored');
    expect(await r.cmds.startCanvasDrop(drop(0, 0, ownDrag({ [DRAG_TYPES.promptId]: 'p1' })))).toBe('ignored');
    const bad = ownDrag({ [DRAG_TYPES.prompt]: '{oops', 'text/uri-list': 'https://img.example/a/cat.png\nhttps://b' });
    expect(await r.cmds.startCanvasDrop(drop(132, 20, bad))).toBe('url');
    expect(added(r, 0)[0]).toMatchObject({
      x: 0,
      y: 0,
      data: { url: 'https://img.example/a/cat.png', name: 'cat.png' },
    });
    endOwnDrag();
  });

  it('a canvas file is handed to the importer at the drop point, and nothing else happens', async () => {
    const importFile = vi.fn(async () => ({ ok: true as const }));
    const r = rig({ nodes: [] }, { canvasFile: { importFile }, admission: admitAll });
    const f = new File(['{}'], 'Board.QVU.JSON');
    expect(await r.cmds.startCanvasDrop(drop(10, 20, {}, [png('a.png'), f]))).toBe('canvas-file');
    expect(importFile).toHaveBeenCalledWith(f, { x: 10, y: 20 });
    expect(added(r, 0)).toHaveLength(0);
  });

  it('an SVG address that cannot be converted stays as it was, with the warning', async () => {
    const fetchImpl = vi.fn(async (_url: string, _init?: RequestInit) => new Response('nope', { status: 404 }));
    const r = rig(
      { nodes: [] },
      { fetchImpl: fetchImpl as never, rasterizeSvg: async () => 'data:image/png;base64,x' },
    );
    const onError = vi.fn();
    expect(await r.cmds.refSrcOf('https://x/logo.svg?v=1', onError)).toBe('https://x/logo.svg?v=1');
    expect(fetchImpl.mock.calls[0][1]).toMatchObject({ credentials: 'omit' });
    expect(onError).toHaveBeenCalledWith(
      '转换失败：SVG 参考图已按原地址插入，模型可能无法识别（图床未开放跨域或图片已失效）',
    );
    expect(await r.cmds.refSrcOf('https://x/a.png', onError)).toBe('https://x/a.png');
    expect(fetchImpl).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['https://h.example/p/q/cat.png?x=1', 'cat.png'],
    ['https://h.example', 'image'],
    ['data:image/png;base64,AA', '参考图'],
    ['C:/pics/a.png', 'C:/pics/a.png'],
  ])('names a reference from %s', (v, want) => {
    expect(refNameOf(v)).toBe(want);
  });
});
