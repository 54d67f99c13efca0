// One descriptor kept in reserve for the moment the process runs out of them:
// giving it back makes room to accept a pending connection and close it, so a
// listener whose queue cannot be drained does not keep reporting the same
// connection.
#pragma once

#include <cstdint>

namespace plat {

// Opens the spare descriptor when it is not held; true when it is held.
bool HoldSpareDescriptor();
// Closes the spare descriptor (nothing when it is not held).
void ReleaseSpareDescriptor();

// The soft limit on open descriptors, and setting it (at most the hard
// limit); tests lower it to run the process out of descriptors.
uint64_t OpenFileSoftLimit();
bool SetOpenFileSoftLimit(uint64_t limit);
// Descriptors the process has open now.
int OpenDescriptorCount();

}  // namespace plat
