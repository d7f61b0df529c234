/** The configuration panels of generation and layer nodes, and the node background palette. */
import { BG_COLORS, NodeBgPalette, openNodeBgPalette } from './BgPalette';
import { GenConfigPanel } from './GenConfigPanel';
import { placePanel } from './model';

export { SettingsRow, GenConfigPanel, ImageSettingsPanel } from './GenConfigPanel';
export { BG_COLORS, NodeBgPalette, openNodeBgPalette } from './BgPalette';

export const QVUUIGenConfigPanel = Object.freeze({
  GenConfigPanel,
  NodeBgPalette,
  openNodeBgPalette,
  BG_COLORS,
  placePanel,
});
