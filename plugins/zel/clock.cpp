#include "clock.h"

#include <chrono>

namespace zel {

double clock_seconds() {
    // clock() counts processor time in CLOCKS_PER_SEC ticks on POSIX; a steady
    // clock gives elapsed time everywhere and never jumps back.
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace zel
