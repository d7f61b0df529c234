// How the canvas benchmark drives this program's page. Another canvas page is
// compared by giving the runner its address and an adapter with these parts.
export default {
  /** Runs before the page's scripts: a new profile opens on the canvas view with both dock columns closed. */
  prepare: () => {
    if (localStorage.getItem('qvu_shell_view') === null) localStorage.setItem('qvu_shell_view', 'canvas');
    if (localStorage.getItem('qvu.dock.v1') === null)
      localStorage.setItem('qvu.dock.v1', JSON.stringify({ left: { open: false }, right: { open: false } }));
  },
  /**
   * Waits until the page can take a board. Runs in the page. The boot opens its own board once
   * the list is read: a board opened before that is replaced, and the bench would measure the wrong one.
   */
  ready: () => !!globalThis.QVUCanvasView?.isMounted() && document.documentElement.dataset.qvuBoot === 'loaded',
  /** Opens the board at the viewport given, else at scale 1 with its top-left corner in view. Runs in the page. */
  open: (board, vp) => {
    localStorage.setItem('qvu_viewport_' + board.id, JSON.stringify(vp ?? { x: 40, y: 30, scale: 1 }));
    globalThis.QVUCanvasView.openBoard(board);
  },
  /** Mounted node cards. Runs in the page. */
  mounted: () => document.querySelectorAll('.qvu-node').length,
  /** Sets the viewport {x, y, scale}. Runs in the page. */
  setViewport: (vp) => globalThis.QVUCanvasView.setViewport(vp),
  /** Selects nodes by id. Runs in the page. */
  select: (ids) => globalThis.QVUCanvasView.select(ids),
  /** A node of the open board by id. Runs in the page. */
  nodeAt: (id) =>
    globalThis.QVUCanvasView.facade()
      .snapshot()
      .nodes.find((n) => n.id === id),
  /** Number of selected nodes. Runs in the page. */
  selected: () => globalThis.QVUCanvasView.selection().length,
  /** Element a node drag starts on. */
  dragHandle: '.qvu-node-head',
  /** Mouse button that pans the canvas from empty space. */
  panButton: 'middle',
};
