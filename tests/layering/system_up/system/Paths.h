#pragma once
#include "forms/Form.h"
