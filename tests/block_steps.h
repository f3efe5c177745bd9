#pragma once
// Whether the current directory's file system removes a range of whole
// blocks from a file in one step (ext4, XFS), as the rotation's collapse and
// insert forms need; on tmpfs or btrfs every rewrite takes the move form,
// whose last instant can lose a byte that a recorder appends. For the tests
// of those forms and of a recorder beside a rotation, which skip, saying so,
// where it cannot.

#include <fcntl.h>
#include <linux/falloc.h>
#include <unistd.h>

#include <string>

inline bool blockStepsHere() {
  const int probe = ::open("block-step-probe", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (probe < 0) return false;
  const std::string blocks(3 * 4096, 'x');
  const bool removed = ::write(probe, blocks.data(), blocks.size()) == 3 * 4096 &&
                       ::fallocate(probe, FALLOC_FL_COLLAPSE_RANGE, 4096, 4096) == 0;
  ::close(probe);
  ::unlink("block-step-probe");
  return removed;
}

inline constexpr const char* kNoBlockSteps =
    "the temporary directory's file system cannot remove a range of blocks in one step (tmpfs, btrfs): "
    "the rotation would take the move form";
