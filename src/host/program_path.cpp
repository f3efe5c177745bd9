/*
 * Finds the running executable through its proc link and tests paths with stat, so a symbolic link
 * to a regular file counts too.
 */
#include "host/program_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

namespace services {

std::string programPath() {
  char path[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path);
  // A length that fills the buffer may mean a truncated path, so it is refused.
  if (length <= 0 || static_cast<size_t>(length) >= sizeof path) return {};
  return std::string(path, static_cast<size_t>(length));
}

bool regularFileExists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace services
