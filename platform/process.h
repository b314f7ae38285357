// The running program: its folder, the engine folder, the environment.
#pragma once

#include <string>
#include <string_view>

namespace morv::platform {

// Folder of the running executable, with a trailing separator.
std::string executableFolder();

// $MORV_HOME (a separator added when it has none), else executableFolder().
std::string engineFolder();

// Value of an environment variable, empty when unset.
std::string environmentValue(std::string_view name);

// Identifier of this process.
int processId();

}  // namespace morv::platform
