#include "host/name_lookup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <vector>

#include "host/host_calls.h"

namespace services {
namespace {

// The entry of `dir` that equals `part` ignoring ASCII case; of several, the
// least in byte order, so the choice never depends on the directory's order.
std::optional<std::string> entryIgnoringCase(const std::string& dir, std::string_view part) {
  std::vector<std::string> names;
  if (!directoryNames(dir.c_str(), names)) return std::nullopt;
  std::optional<std::string> best;
  for (std::string& entryName : names) {
    if (!equalIgnoringCase(entryName, part)) continue;
    if (!best || entryName < *best) best = std::move(entryName);
  }
  return best;
}

bool exists(const std::string& path) {
  struct stat info;
  return nameStatus(path.c_str(), info, false);
}

}  // namespace

std::string absolutePath(const std::string& resolved) {
  std::filesystem::path path(resolved);
  if (path.is_relative()) {
    std::vector<char> cwd(4096);
    while (getcwd(cwd.data(), cwd.size()) == nullptr) {
      if (errno != ERANGE) return path.lexically_normal().string();
      cwd.resize(cwd.size() * 2);
    }
    path = std::filesystem::path(cwd.data()) / path;
  }
  return path.lexically_normal().string();
}

bool parentDirectoryExists(const std::string& resolved) {
  const std::string parent = directoryOf(resolved);
  struct stat info;
  return nameStatus(parent.c_str(), info) && S_ISDIR(info.st_mode);
}

std::string directoryOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? "." : slash == 0 ? "/" : std::string(path.substr(0, slash));
}

std::string resolveName(std::string_view name, std::string_view typed) {
  std::string given(name);
  // The typed spelling lies part for part over the name, or is not used.
  std::string spelled(equalIgnoringCase(name, typed) ? typed : name);
  for (std::string* text : {&given, &spelled})
    for (char& c : *text)
      if (c == '\\') c = '/';
  std::string resolved;
  size_t pos = 0;
  if (!given.empty() && given[0] == '/') {
    resolved.assign(1, '/');
    pos = 1;
  }
  // Once a part exists in no spelling, nothing below it can exist either.
  bool searching = true;
  while (pos <= given.size()) {
    size_t slash = given.find('/', pos);
    if (slash == std::string::npos) slash = given.size();
    std::string part = given.substr(pos, slash - pos);
    const std::string typedPart = spelled.substr(pos, slash - pos);
    if (searching && !part.empty() && part != "." && part != "..") {
      if (typedPart != part && exists(resolved + typedPart)) {
        part = typedPart;
      } else if (!exists(resolved + part)) {
        std::optional<std::string> match = entryIgnoringCase(resolved.empty() ? "." : resolved, part);
        if (match)
          part = *match;
        else
          searching = false;
      }
    }
    resolved += part;
    if (slash < given.size()) resolved += '/';
    pos = slash + 1;
  }
  return resolved;
}

}  // namespace services
