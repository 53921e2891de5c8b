#include "core/clock.h"

#include <ctime>

namespace tarvo {

std::time_t RealClock::now() const { return std::time(nullptr); }

void RealClock::pause_ms(int ms) {
    timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0) {
    }
}

}  // namespace tarvo
