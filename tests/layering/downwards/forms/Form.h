#pragma once
#include "system/Paths.h"
#include <QWidget>
