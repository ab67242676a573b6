#pragma once
#include "MESH_STRUCTURE/kernel.h"
