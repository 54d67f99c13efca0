// Shared by the registry sources of both systems: the log, the write-fault
// seam and the lookup of a value by name.
#pragma once

#include <string>
#include <vector>

#include "platform/registry.h"

namespace plat {

// A line for the registry log (level 3 for failures); dropped without a sink.
void RegistryLogLine(int level, const std::string& text);
// True when the tests' write-fault predicate fails a write of `name`.
bool RegistryWriteFails(const std::string& name);
// The value named `name` (in any case) in `values`, or null.
const RegValue* FindRegValue(const std::vector<RegValue>& values, const std::string& name);

}  // namespace plat
