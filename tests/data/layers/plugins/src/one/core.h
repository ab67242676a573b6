#pragma once
#include "zel/matrix.h"
#include "two/core.h"
