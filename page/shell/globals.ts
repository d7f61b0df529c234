import { QVUDesktop } from '../platform/desktop';
import { QVUDesktopHelpers } from '../platform/desktopHelpers';
import { QVUUIApearance } from './appearance';
import { QVUUIConfirm } from './confirm';
import { buildPanels, DEFAULTS as DOCK_DEFAULTS, ALL as DOCK_PANELS, sanitize } from './dock';
import { QVUUIErrorBoundary } from './ErrorBoundary';
import { QVUUIModalDrag } from './modalDrag';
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
  QVUUIDockPanels: Object.freeze({ ALL: DOCK_PANELS, build: buildPanels }),
  QVUUiDockSanitize: Object.freeze({ sanitize, DEFAULTS: DOCK_DEFAULTS }),
};
