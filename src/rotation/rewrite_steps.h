#pragma once
// The steps that the rewrite's forms, its plan and its recovery share: one
// rewrite's state (struct Rewrite) and the writes, reads and checks made on
// its files. Internal to src/rotation/.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "files/own_file_names.h"
#include "rotation/rotation_record.h"

namespace services {

inline constexpr int64_t kTokenBytes = 16;
// Bytes moved in one step of the rewrite, as a channel's block: a larger
// step buys little (a tail is mostly short) and adds its size to the run's
// peak memory.
inline constexpr size_t kStepBytes = size_t{64} << 10;
inline constexpr const char* kWorkName = kWorkFileName.data();
inline constexpr const char* kOldName = kOldCaptureName.data();
// The blocks a proof of the capture reads: a few, wherever the capture is.
inline constexpr int64_t kSampleBytes = 4096;

inline int64_t roundDown(int64_t value, int64_t block) { return value / block * block; }
inline int64_t roundUp(int64_t value, int64_t block) { return (value + block - 1) / block * block; }

// One rewrite: its plan, its files, and the journal of the move form.
struct Rewrite {
  RotationRecord record;
  int work = -1;
  int capture = -1;
  int journal = -1;  // the record's file
  struct Piece {
    int64_t from;    // the first tail byte it holds (0 = the byte at X)
    int64_t at;      // where its bytes stand in the record's file
    int64_t length;
  };
  std::vector<Piece> pieces;
  int64_t journalEnd = 0;
  int64_t saved = 0;  // tail bytes saved in the journal
  std::optional<int64_t> cutAt;
  std::unique_ptr<char[]> block = std::make_unique_for_overwrite<char[]>(kStepBytes);
};

// The padding's bytes [index, index + count) into `into`.
void fillPadding(const RotationRecord& p, int64_t index, size_t count, char* into);

// The padding's bytes from `index` on over the capture's [from, to).
bool writePadding(Rewrite& r, int64_t from, int64_t to, int64_t index);

// What the rewritten capture holds over [from, to) before the tail: the
// work file, then the padding.
bool writeFinal(Rewrite& r, int64_t from, int64_t to);

// Reads exactly `count` bytes at `at`; false (errno EIO when the file is
// shorter) otherwise.
bool readWhole(int fd, char* into, size_t count, int64_t at);

// Writes the record's token at `at` and makes it durable.
bool putToken(Rewrite& r, int64_t at);

// Whether the token stands at `at`; false (errno set) when it cannot be read.
bool tokenAt(Rewrite& r, int64_t at, bool& there);

// Takes the journal behind the record's header; a segment torn at its end
// (it was being written) is cut away.
bool loadJournal(Rewrite& r, std::string_view bytes, size_t headerLength);

// The move form: the front [0, front) is written (the work file, NULs), and
// the tail, which begins at `tailAt`, moves to follow it. Every tail byte
// is in the journal before its place in the capture is written over, so
// the move can be begun again from the journal at any point.
bool moveTail(Rewrite& r, int64_t front, int64_t tailAt);

// Does what is left of the rewrite; `fresh` when nothing has been done yet.
// False with errno on failure.
bool finishRewrite(Rewrite& r, bool fresh);

// The checksum of the file open on `fd`, read as it stands, up to `limit`
// bytes.
bool checksumFile(Rewrite& r, int fd, uint64_t& sum, int64_t limit = INT64_MAX);

// The work file's checksum, read from the file as it stands.
bool checksumWork(Rewrite& r, uint64_t& sum);

// Adds the rotation's history line once the capture is rewritten.
bool addHistory(const Rewrite& r);

// Removes the record once the rewrite is whole and on disk.
bool removeRecord(Rewrite& r);

}  // namespace services
