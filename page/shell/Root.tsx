/**
 * The page's top level: the main view inside the "app" boundary, the recovery
 * bars and the splash above it. The boot load starts once this has appeared.
 */
import { useCallback, useEffect, useState } from 'react';
import { ErrorBoundary } from './ErrorBoundary';
import { ResumeBanner } from '../canvas/ResumeBanner';
import { BoardReadNotice, RecoveryBanner, StorageCheckNotice, type StorageCheckSource } from './RecoveryBanner';
import { Splash } from './Splash';
import { Shell } from './Shell';
import type { ShellPage } from './shellPage';
import { Toasts } from './Toasts';
import type { SaveRecovery } from '../runtime/saveRecovery';
import type { WorkspaceState } from '../runtime/bootBoards';

export interface RootProps {
  version: string;
  recovery: SaveRecovery;
  workspace: WorkspaceState;
  shell: ShellPage;
  storageCheck: StorageCheckSource;
  /** Called once, after the first commit of the main view. */
  onAppear: () => void;
}

export function Root({ version, recovery, workspace, shell, storageCheck, onAppear }: RootProps) {
  const [splash, setSplash] = useState(true);
  const gone = useCallback(() => setSplash(false), []);
  useEffect(() => {
    onAppear();
  }, [onAppear]);
  return (
    <>
      <ErrorBoundary scope="app">
        <Shell page={shell} version={version} />
      </ErrorBoundary>
      <ErrorBoundary scope="recovery" compact>
        <RecoveryBanner recovery={recovery} />
        <ResumeBanner />
        <BoardReadNotice workspace={workspace} />
        <StorageCheckNotice source={storageCheck} />
        <Toasts />
      </ErrorBoundary>
      {splash ? <Splash onGone={gone} /> : null}
    </>
  );
}
