// Paths of the helper programs built for tests (fake_child and friends).
#pragma once

#include <string>
#include <string_view>

namespace testsupport {

// The full path of a test program built into the build's testbin folder, in
// the platform's form (a Z:\ path under Wine).
std::string TestProgram(std::string_view name);

// Whether the process with this number still runs.
bool ProcessRunning(int pid);

}  // namespace testsupport
