// Windows has no per-process limit on open handles that a service reaches
// before the system's memory runs out: nothing is held in reserve, and the
// limit reads as none (0).
#include "platform/spare_descriptor.h"

namespace plat {

bool HoldSpareDescriptor() {
    return false;
}

void ReleaseSpareDescriptor() {}

uint64_t OpenFileSoftLimit() {
    return 0;
}

bool SetOpenFileSoftLimit(uint64_t) {
    return false;
}

int OpenDescriptorCount() {
    return 0;
}

}  // namespace plat
