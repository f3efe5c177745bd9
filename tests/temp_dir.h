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
#include <utility>

#include "capture_padding.h"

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

  // A rotated capture without the rotation's padding (capture_padding.h).
  static std::string readCapture(const std::filesystem::path& name) { return withoutPadding(readFile(name)); }
  static std::string withoutPadding(std::string bytes) { return captureWithoutPadding(std::move(bytes)); }

  std::filesystem::path dir;
  std::filesystem::path previous;
};
