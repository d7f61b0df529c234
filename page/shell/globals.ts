import { QVUDesktop } from '../platform/desktop';
import { QVUDesktopHelpers } from '../platform/desktopHelpers';
import { QVUUIApearance } from './appearance';
import { QVUUIConfirm } from './confirm';
import { buildPanels, DEFAULTS as DOCK_DEFAULTS, ALL as DOCK_PANELS, sanitize } from './dock';
import { QVUUIErrorBoundary } from './ErrorBoundary';
import { QVUUIModalDrag } from './modalDrag';
import { privateToolsOn, setPrivateToolsOn, subscribePrivateTools } from './settings/devTools';
import { SettingsModal } from './settings/SettingsModal';
import { QVUUISplash } from './Splash';
import { QVUThemeTokens } from './themeTokens';

export const shellGlobals = {
  QVUDesktop,
  QVUDesktopHelpers,
  QVUUISplash,
  QVUUIErrorBoundary,
  QVUUIConfirm,
  QVUThemeTokens,
  QVUUIApearance,
  QVUUIModalDrag,
  // The developer switch other areas read (extra node kinds in the add menus).
  QVUUISettingsModal: Object.freeze({ SettingsModal, setPrivateToolsOn, privateToolsOn, subscribePrivateTools }),
  QVUUIDockPanels: Object.freeze({ ALL: DOCK_PANELS, build: buildPanels }),
  QVUUiDockSanitize: Object.freeze({ sanitize, DEFAULTS: DOCK_DEFAULTS }),
};
