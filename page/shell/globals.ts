import { QVUDesktop } from './desktop';
import { QVUDesktopHelpers } from './desktopHelpers';

export const shellGlobals = { QVUDesktop, QVUDesktopHelpers };
