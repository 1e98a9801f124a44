#include "viewer/Shown.h"

#include "pictures/JpegDecoder.h"
