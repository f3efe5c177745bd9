#pragma once
// A scratch directory for one test: made fresh under the system's temporary
// directory, made the current directory for the test's duration, and removed
// with everything in it afterwards.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "quenfor-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    previous = std::filesystem::current_path();
    std::filesystem::current_path(dir);
  }
  void TearDown() override {
    std::filesystem::current_path(previous);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  // Writes `bytes` to `name` (relative to the scratch directory), replacing it.
  static void writeFile(const std::filesystem::path& name, std::string_view bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // The whole content of `name`.
  static std::string readFile(const std::filesystem::path& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // A rotated capture without the rotation's padding between the work
  // file's lines and the unread bytes: lines of at most 79 blanks and a CR
  // LF, a lone CR at a line's start, and NUL bytes (an earlier version's
  // padding). The test captures hold no such lines of their own.
  static std::string readCapture(const std::filesystem::path& name) { return withoutPadding(readFile(name)); }
  static std::string withoutPadding(std::string bytes) {
    std::erase(bytes, '\0');
    std::string kept;
    for (size_t at = 0; at < bytes.size();) {
      const bool lineStart = at == 0 || bytes[at - 1] == '\n' || bytes[at - 1] == '\r';
      if (lineStart) {
        size_t end = at;
        while (end < bytes.size() && end - at < 79 && bytes[end] == ' ') ++end;
        if (bytes.compare(end, 2, "\r\n") == 0) {
          at = end + 2;
          continue;
        }
        if (end == at && bytes[at] == '\r' && (at + 1 == bytes.size() || bytes[at + 1] != '\n')) {
          ++at;
          continue;
        }
      }
      kept += bytes[at++];
    }
    return kept;
  }

  std::filesystem::path dir;
  std::filesystem::path previous;
};
