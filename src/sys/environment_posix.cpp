/*
 * Reads and changes the process environment through the C library, and asks the system for the
 * executable, the host name and the processor count. Nothing is cached, so a SetEnv shows in the
 * next LookupEnv or Environment. All of them work on one process-wide table, so SetEnv must not
 * run while another thread reads it.
 */
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/format.h"
#include "sys/environment.h"

extern char** environ;

namespace sys {

std::optional<std::string> LookupEnv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  // Copied because a later setenv or unsetenv may invalidate the pointer.
  return std::string(v);
}

std::string Getenv(std::string_view name) { return LookupEnv(name).value_or(""); }

std::vector<std::string> Environment() {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

base::Status SetEnv(std::string_view name, std::optional<std::string_view> value) {
  const std::string n(name);
  // The 1 lets setenv overwrite an existing value. unsetenv also succeeds when the variable is not
  // set.
  const int rc = value ? ::setenv(n.c_str(), std::string(*value).c_str(), 1) : ::unsetenv(n.c_str());
  if (rc != 0) return base::Fail(base::Errorf("setenv %s: %s", name, std::strerror(errno)));
  return {};
}

base::Result<std::string> ExecutablePath() {
  char buf[PATH_MAX + 1];
  const ssize_t n = ::readlink("/proc/self/exe", buf, PATH_MAX);
  if (n < 0) return base::Fail(base::Errorf("readlink /proc/self/exe: %s", std::strerror(errno)));
  // readlink writes no terminator, so the length must come from n.
  return std::string(buf, static_cast<size_t>(n));
}

base::Result<std::string> HostName() {
  // The zeroed buffer and the byte held back below keep the name terminated.
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return base::Fail(base::Errorf("gethostname: %s", std::strerror(errno)));
  return std::string(buf);
}

int ProcessorCount() {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

}  // namespace sys
