#pragma once
#include "forms/Form.h"
#include "pictures/Loader.h"
#include "viewer/Own.h"
