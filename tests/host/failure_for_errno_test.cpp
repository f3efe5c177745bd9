/*
 * Checks the failure number given for each listed errno twice, as a file being read and as one
 * being written, since the use can change the answer.
 */
#include "host/failure_for_errno.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using services::FileUse;

TEST(FailureForErrnoTest, ErrorTable) {
  struct Case {
    int error;
    int16_t reading, writing;
  };
  // The two numbers differ only for ENOENT, 53 against 76, and for EMFILE, ENFILE, ENAMETOOLONG
  // and ELOOP, 53 against 67.
  const Case cases[] = {
      {ENOENT, 53, 76}, {ENOTDIR, 76, 76}, {EACCES, 75, 75}, {EPERM, 75, 75},  {EISDIR, 75, 75},
      {EROFS, 70, 70},  {ETXTBSY, 70, 70}, {EBUSY, 70, 70},  {EAGAIN, 70, 70}, {ENOSPC, 61, 61},
      {EDQUOT, 61, 61}, {EFBIG, 61, 61},   {EMFILE, 53, 67}, {ENFILE, 53, 67}, {ENXIO, 68, 68},
      {ENODEV, 68, 68}, {EIO, 57, 57},     {ENOMEDIUM, 57, 57}, {ENAMETOOLONG, 53, 67}, {ELOOP, 53, 67},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.reading, services::failureNumberForErrno(c.error, FileUse::Reading)) << c.error;
    EXPECT_EQ(c.writing, services::failureNumberForErrno(c.error, FileUse::Writing)) << c.error;
  }
}

}  // namespace
