/**
 * The page's top level: the main view inside the "app" boundary, the recovery
 * bars and the splash above it. The boot load starts once this has appeared.
 */
import { useCallback, useEffect, useState } from 'react';
import { App } from './App';
import { ErrorBoundary } from './ErrorBoundary';
import { BoardReadNotice, RecoveryBanner, StorageCheckNotice, type StorageCheckSource } from './RecoveryBanner';
import { Splash } from './Splash';
import { Toasts } from './Toasts';
import type { SaveRecovery } from '../runtime/saveRecovery';
import type { WorkspaceState } from '../runtime/bootBoards';

export interface RootProps {
  version: string;
  recovery: SaveRecovery;
  workspace: WorkspaceState;
  storageCheck: StorageCheckSource;
  /** Called once, after the first commit of the main view. */
  onAppear: () => void;
}

export function Root({ version, recovery, workspace, storageCheck, onAppear }: RootProps) {
  const [splash, setSplash] = useState(true);
  const gone = useCallback(() => setSplash(false), []);
  useEffect(() => {
    onAppear();
  }, [onAppear]);
  return (
    <>
      <ErrorBoundary scope="app">
        <App version={version} />
      </ErrorBoundary>
      <ErrorBoundary scope="recovery" compact>
        <RecoveryBanner recovery={recovery} />
        <BoardReadNotice workspace={workspace} />
        <StorageCheckNotice source={storageCheck} />
        <Toasts />
      </ErrorBoundary>
      {splash ? <Splash onGone={gone} /> : null}
    </>
  );
}
