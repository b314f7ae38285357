// The running program: its folder, the engine folder, the environment.
#pragma once

#include <string>
#include <string_view>

namespace morv::platform {

// Folder of the running executable, with a trailing separator.
std::string executableFolder();

// $MORV_HOME (a separator added when it has none); else executableFolder()
// when this process may write there; else $XDG_STATE_HOME/morv/ (default
// ~/.local/state/morv/), created when missing.  An engine installed in
// /usr/local/bin and run by an ordinary user so still has its logs.
std::string engineFolder();

// The choice of engineFolder() from its inputs, without asking the system:
// `home` ($MORV_HOME), the executable's folder and whether it is writable,
// $XDG_STATE_HOME and $HOME.  Every folder returned ends with "/".
std::string chooseEngineFolder(std::string_view home, std::string_view executableFolder,
                               bool executableFolderWritable, std::string_view xdgStateHome,
                               std::string_view userHome);

// Value of an environment variable, empty when unset.
std::string environmentValue(std::string_view name);

// Identifier of this process.
int processId();

}  // namespace morv::platform
