#pragma once
#include "viewer/frmFullScreen.h"
