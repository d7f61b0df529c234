// Globals of page/storage, published by the registry.
import { QVUStorageContract } from './contract';
import { QVUStorageFallbackIndexeddb, QVUStorageIndexedDB } from './idb';
import { QVUStorageLocal } from './local';
import { QVUStorageResult } from './result';
import { QVUStorageRuntime, QVUStorageRuntimeFactory } from './runtime';
import { QVURuntimeConstants } from './workspaceConstants';
import { QVUStorageGroups } from './workspaceGroups';
import { QVUWorkspaceList } from './workspaceList';
import { QVUStorageOutputs } from './workspaceOutputs';
import { QVUWorkspaces } from './workspacePage';
import { QVUWorkspacePurge } from './workspacePurge';
import { QVUSessionsStore } from './workspaceSessions';
import { QVUWorkspaceStore } from './workspaceStore';

export const storageGlobals = {
  QVUStorageContract,
  QVUStorageResult,
  QVUStorageRuntime,
  QVUStorageRuntimeFactory,
  QVUStorageLocal,
  QVUStorageIndexedDB,
  QVUStorageFallbackIndexeddb,
  QVUWorkspaceList,
  QVUWorkspaceStore,
  QVUWorkspacePurge,
  QVUSessionsStore,
  QVUStorageOutputs,
  QVUStorageGroups,
  QVURuntimeConstants,
  QVUWorkspaces,
};
