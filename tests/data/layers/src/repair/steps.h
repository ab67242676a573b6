#pragma once
#include "MESH_STRUCTURE/io/reader.h"
#include "cli/options.h"
