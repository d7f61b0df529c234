// Globals of page/storage, published by the registry.
import { QVUStorageContract } from './contract';
import { QVUStorageFallbackIndexeddb, QVUStorageIndexedDB } from './idb';
import { QVUStorageLocal } from './local';
import { QVUStorageResult } from './result';
import { QVUStorageRuntime, QVUStorageRuntimeFactory } from './runtime';

export const storageGlobals = {
  QVUStorageContract,
  QVUStorageResult,
  QVUStorageRuntime,
  QVUStorageRuntimeFactory,
  QVUStorageLocal,
  QVUStorageIndexedDB,
  QVUStorageFallbackIndexeddb,
};
