#pragma once
#include "thumbs/Thumbnails.h"
#include "viewer/frmFullScreen.h"
