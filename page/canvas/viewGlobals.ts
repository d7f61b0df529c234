/** The canvas view's published modules: geometry, grid, node layer, edges and the mounted view. */
import * as G from './geometry';
import { copyOffset, findSpot, placeAtDrop, promptCenterSpot } from './placement';

export const QVUCanvasGeometry = {
  ZOOM_STEP: G.ZOOM_STEP,
  ZOOM_MIN: G.ZOOM_MIN,
  ZOOM_MAX: G.ZOOM_MAX,
  LOD_NODE_PX: G.LOD_NODE_PX,
  LOD_PLAIN_SCALE: G.LOD_PLAIN_SCALE,
  RESET_VIEW: G.RESET_VIEW,
  clientToWorld: G.clientToWorld,
  parseWorldTransform: G.parseWorldTransform,
  zoomStep: G.zoomStep,
  wheelZoom: G.wheelZoom,
  storedViewport: G.storedViewport,
  applyViewportDom: G.applyViewportDom,
  applyEdgeLayerDom: G.applyEdgeLayerDom,
  edgeLayerSize: G.edgeLayerSize,
  edgeLayerProps: G.edgeLayerProps,
  edgeGroupTransform: G.edgeGroupTransform,
  hOf: G.hOf,
  groupBoxOf: G.groupBoxOf,
  fitViewport: G.fitViewport,
  fitSelectionViewport: G.fitSelectionViewport,
  zoomToNodeTarget: G.zoomToNodeTarget,
  cullRectsOf: G.cullRectsOf,
  nodeVisibleIn: G.nodeVisibleIn,
  lodModeOf: G.lodModeOf,
  lodLowOf: G.lodLowOf,
  distToSeg: G.distToSeg,
  minimapLayout: G.minimapLayout,
  snapToFreeSpot: G.snapToFreeSpot,
  placeBeside: G.placeBeside,
  clampIntoBounds: G.clampIntoBounds,
  seedFromTopLeft: G.seedFromTopLeft,
  wantsDefaultSpot: G.wantsDefaultSpot,
  pruneMeasured: G.pruneMeasured,
  promptCenterSpot,
  findSpot,
  placeAtDrop,
  copyOffset,
};

export { QVUCanvasGrid } from './grid';
export { QVUCanvasNodes } from './nodes';
export { QVUCanvasEdges } from './edges';
export { QVUCanvasView } from './active';
