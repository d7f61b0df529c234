// Globals of page/gallery, published by the registry.
import { QVUGalleryAudit } from './audit';
import { QVUGalleryHydration } from './hydration';
import { QVUGallery } from './page';
import { QVUGalleryQuery } from './query';
import { QVUGallerySync } from './sync';

export const galleryGlobals = { QVUGallery, QVUGallerySync, QVUGalleryQuery, QVUGalleryHydration, QVUGalleryAudit };
