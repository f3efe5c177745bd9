#pragma once
// Where the running program lies, for the files installed beside it (the
// sample configuration under the installation's share/doc).

#include <string>
#include <string_view>

namespace services {

// The program's own file, as /proc/self/exe names it; empty when the host
// does not say.
std::string programPath();

// Whether `path` names an existing regular file.
bool regularFileExists(const std::string& path);

}  // namespace services
