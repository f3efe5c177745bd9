#pragma once
// A 64-bit checksum of bytes fed in order: the work file's, which the record
// of a capture rewrite holds and the next run compares, and the record's own.
// The value depends on how the bytes are cut into pieces unless every piece
// but the last is a multiple of 32 bytes long: the work file is always fed
// in whole 64 KiB blocks, both as it is written and as it is read back.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/host_calls.h"

namespace services {

struct Checksum {
  uint64_t lanes[4] = {0x243F6A8885A308D3, 0x13198A2E03707344, 0xA4093822299F31D0, 0x082EFA98EC4E6C89};
  uint64_t length = 0;
  void add(const char* bytes, size_t count);
  uint64_t value() const;
};

uint64_t checksumOf(std::string_view bytes);

// What a file was written with, in order: the file, the bytes' count and
// their Checksum.
struct WrittenContent {
  FileIdentity file;
  int64_t length = 0;
  uint64_t checksum = 0;
};

}  // namespace services
