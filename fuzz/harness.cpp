// libFuzzer's entry points for every target. KESTRUNE_FUZZ_SEEDS=<dir> makes
// a target write its seeds into dir and exit instead of fuzzing.
#include <pthread.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz.h"

namespace fuzz {

std::string ProcessTempDir(std::string_view name) {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kestrune-fuzz-" + std::string(name) + "-XXXXXX";
  Check(mkdtemp(dir.data()) != nullptr, "mkdtemp");
  static std::vector<std::string> removeAtExit;
  if (removeAtExit.empty()) {
    std::atexit([] {
      std::error_code ignored;
      for (const std::string& d : removeAtExit) std::filesystem::remove_all(d, ignored);
    });
  }
  removeAtExit.push_back(dir);
  return dir;
}

void Check(bool ok, std::string_view what) {
  if (ok) return;
  std::fprintf(stderr, "property broken: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

namespace {

// One thread with the small stack runs every input: starting a thread per
// input would cost more than most parsers. Its state is never destroyed: the
// thread still waits on it while the process exits.
struct Shared {
  std::mutex mu;
  std::condition_variable changed;
  std::optional<std::string_view> job;
  bool jobDone = false;
};
Shared& shared = *new Shared;

void* Work(void*) {
  for (;;) {
    std::unique_lock lock(shared.mu);
    shared.changed.wait(lock, [] { return shared.job.has_value(); });
    const std::string_view data = *shared.job;
    lock.unlock();
    One(data);
    lock.lock();
    shared.job.reset();
    shared.jobDone = true;
    shared.changed.notify_all();
  }
}

void StartWorker() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStackSize);
  pthread_t thread;
  if (pthread_create(&thread, &attr, &Work, nullptr) != 0) {
    std::fprintf(stderr, "cannot start the parser thread\n");
    std::abort();
  }
  pthread_attr_destroy(&attr);
  pthread_detach(thread);
}

void RunOnSmallStack(std::string_view data) {
  static const bool started = (StartWorker(), true);
  (void)started;
  std::unique_lock lock(shared.mu);
  shared.job = data;
  shared.jobDone = false;
  shared.changed.notify_all();
  shared.changed.wait(lock, [] { return shared.jobDone; });
}

void WriteSeeds(const std::string& dir) {
  const std::vector<std::string> seeds = Seeds();
  for (size_t i = 0; i < seeds.size(); ++i) {
    const std::string path = dir + "/seed-" + std::to_string(i);
    std::ofstream(path, std::ios::binary).write(seeds[i].data(), static_cast<std::streamsize>(seeds[i].size()));
  }
  std::printf("%zu seeds written to %s\n", seeds.size(), dir.c_str());
}

}  // namespace
}  // namespace fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* dir = std::getenv("KESTRUNE_FUZZ_SEEDS"); dir != nullptr && *dir != '\0') {
    fuzz::WriteSeeds(dir);
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::RunOnSmallStack(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
