import { QVUDesktop } from './desktop';
import { QVUDesktopHelpers } from './desktopHelpers';
import { QVUUIErrorBoundary } from './ErrorBoundary';
import { QVUUISplash } from './Splash';

export const shellGlobals = { QVUDesktop, QVUDesktopHelpers, QVUUISplash, QVUUIErrorBoundary };
