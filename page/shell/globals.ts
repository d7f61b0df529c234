import { QVUDesktop } from '../platform/desktop';
import { QVUDesktopHelpers } from '../platform/desktopHelpers';
import { QVUUIErrorBoundary } from './ErrorBoundary';
import { QVUUISplash } from './Splash';

export const shellGlobals = { QVUDesktop, QVUDesktopHelpers, QVUUISplash, QVUUIErrorBoundary };
