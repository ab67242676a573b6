#include "one/core.h"
