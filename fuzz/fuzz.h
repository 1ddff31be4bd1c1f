// What every fuzz target defines: its seeds and the work for one input. The
// harness runs One on a thread with a small stack, so that deep recursion on
// hostile input is a finding rather than something a big main stack hides.
//
// A new target is one file defining these two, plus one line in
// fuzz/CMakeLists.txt.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// The stack a parser gets: well below any thread's default.
inline constexpr size_t kStackSize = 256 * 1024;

// A small start corpus, written out by scripts/fuzz.sh.
std::vector<std::string> Seeds();
// One input. A broken property aborts (Check); anything else is the
// sanitizers' to find.
void One(std::string_view data);

// Aborts with the message when ok is false: the fuzzer keeps the input.
void Check(bool ok, std::string_view what);

// A new folder under TMPDIR (or /tmp) named after name, removed with
// everything in it when the process exits, so that runs leave nothing behind.
std::string ProcessTempDir(std::string_view name);

}  // namespace fuzz
