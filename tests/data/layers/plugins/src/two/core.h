#pragma once
#include "one.cpp"
