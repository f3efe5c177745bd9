#pragma once
// Limits the size of the files this process writes, for its lifetime, with
// the limit's signal ignored: a write that would pass the limit then fails
// with EFBIG, as a full disk makes it fail.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    EXPECT_EQ(0, getrlimit(RLIMIT_FSIZE, &before));
    rlimit limited = before;
    limited.rlim_cur = bytes;
    previous = std::signal(SIGXFSZ, SIG_IGN);
    EXPECT_EQ(0, setrlimit(RLIMIT_FSIZE, &limited));
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit before{};
  void (*previous)(int) = SIG_DFL;
};
