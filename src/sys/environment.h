// Facts of the process and the machine: environment variables, the running
// executable, host name and processor count.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace sys {

// The variable's value, or nullopt when it is not set.
std::optional<std::string> LookupEnv(std::string_view name);
// The value, or "" when not set.
std::string Getenv(std::string_view name);
// Every variable of this process as "NAME=value", in the system's order.
std::vector<std::string> Environment();
// Sets (or with nullopt removes) a variable of this process.
base::Status SetEnv(std::string_view name, std::optional<std::string_view> value);

// Full path of the running executable.
base::Result<std::string> ExecutablePath();
base::Result<std::string> HostName();
int ProcessorCount();

}  // namespace sys
