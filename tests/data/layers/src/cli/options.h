#pragma once
#include "repair/steps.h"
