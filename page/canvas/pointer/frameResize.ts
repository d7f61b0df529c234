/** Resizing a group's frame from one of its handles: the frame's padding around its members. */
import { groupBoxOf } from '../geometry';
import { resizedPad } from '../gestures';
import { nodeMapOf } from '../../document/graphIndex';
import type { CanvasGroup } from '../../document/model';
import { scale, type GestureHandler, type GestureOf, type PointerState } from './state';

export function startFrameResize(s: PointerState, e: PointerEvent, gr: CanvasGroup, handle: HTMLElement): void {
  const dir = handle.dataset.dir || '';
  s.begin({
    kind: 'groupResize',
    pointerId: e.pointerId,
    sx: e.clientX,
    sy: e.clientY,
    groupId: gr.id,
    dir,
    start: gr.pad,
    pad: { t: gr.pad?.t || 0, r: gr.pad?.r || 0, b: gr.pad?.b || 0, l: gr.pad?.l || 0 },
  });
}

export const frameResizeGesture: GestureHandler<GestureOf<'groupResize'>> = {
  step(s, cur, _p, dx, dy) {
    const { host } = s;
    const sc = scale(s);
    cur.pad = resizedPad(cur.start, cur.dir, dx / sc, dy / sc);
    const gr = host.graph().groups.find((x) => x.id === cur.groupId);
    const box = gr && groupBoxOf({ ...gr, pad: cur.pad }, nodeMapOf(host.graph().nodes), host.measured());
    if (box) host.frameMove(cur.groupId, box);
  },

  release(s, cur) {
    const { host } = s;
    const start = { t: cur.start?.t || 0, r: cur.start?.r || 0, b: cur.start?.b || 0, l: cur.start?.l || 0 };
    const { pad } = cur;
    if (pad.t === start.t && pad.r === start.r && pad.b === start.b && pad.l === start.l) {
      host.frameMove(cur.groupId, null);
      return;
    }
    host.history.push();
    const keep = pad.t || pad.r || pad.b || pad.l;
    host.facade.updateGroups(
      (groups) =>
        groups.map((gr) => {
          if (gr.id !== cur.groupId) return gr;
          const next = { ...gr };
          if (keep) next.pad = pad;
          else delete next.pad;
          return next;
        }),
      { reason: 'group-resize' },
    );
    host.frameMove(cur.groupId, null);
  },

  abort(s, cur) {
    s.host.frameMove(cur.groupId, null);
  },
};
