/*
 * Forwards a path to the picture loader and returns its image.
 */
#include "pictures/PictureLoader.h"

QImage Shown(const QString& path) { return vantile::pictures::LoadPicture(path); }
