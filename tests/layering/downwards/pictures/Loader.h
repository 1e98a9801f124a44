#pragma once
#include "pictures/Decoded.h"
#include "system/Paths.h"
#include <QImage>
