#pragma once
#include "pictures/Decoded.h"
