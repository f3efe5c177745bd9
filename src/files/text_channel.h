#pragma once
// Numbered text-file channels. Files are read line by line and written line
// by line through channels 1..255 kept in one table. Reading ends a line at
// CR (an LF right after it goes with it), keeps a bare LF in the line (and a
// CR right after an LF), drops NUL and stops the data at Ctrl-Z, by the one
// rule of line_rule.h; a read channel opened with LineEnds::Lf ends a line
// at LF instead (a CR right before it goes with it, any other CR stays in
// the line), the rest of the rule unchanged. Writing adds CR LF to a line
// and changes no byte.
// Files move in 64 KiB blocks, one host call per block. Every failure raises
// a numbered Failure.
//
// A name reaches a file by the rules of name_lookup.h ('\' beside '/', ASCII
// letter case ignored where the exact spelling does not exist); a host
// failure raises the number that failure_for_errno.h maps its error to.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "files/checksum.h"
#include "files/line_rule.h"
#include "host/host_calls.h"
#include "host/failure_for_errno.h"
#include "host/short_text_copy.h"

namespace services {

struct MarkerProbe;

// Read and Write as the program uses them, and two of this host's own:
// - ReadFinished reads a file that a recorder may still be writing: a line
//   is given only once it is finished (a CR with a byte after it, so that
//   an LF that goes with the CR is known, or by LineEnds::Lf its LF, or a
//   Ctrl-Z after it), and the
//   end of the data is met before an unfinished last line, which stays
//   unread. Unread too are the bytes from a Ctrl-Z on. atEndOfFile reads
//   the next line ahead to know. Files that are not regular (a FIFO) are
//   read as Read reads them.
// - WriteOwn writes a file that is the program's own: a symbolic link of
//   that name is replaced by a file, never written through.
// - Discard is written as Write is, but reaches no file: the name is
//   checked as for Write and nothing is opened, and every block is dropped
//   where Write would hand it to the host (a run that only counts, -j,
//   forms its work file's lines and its report without a file).
enum class ChannelMode { Read, Write, ReadFinished, WriteOwn, Discard };

// What a channel of `mode` does with its file, for the failure numbers: Read
// and ReadFinished read it, every other mode writes.
constexpr FileUse fileUseOf(ChannelMode mode) {
  return mode == ChannelMode::Read || mode == ChannelMode::ReadFinished ? FileUse::Reading : FileUse::Writing;
}

// Bytes per host read or write.
inline constexpr size_t kChannelBlockBytes = 64 * 1024;
// Longest line readLine gives back.
inline constexpr size_t kLongestLine = 32766;

// Opens `name` on channel `number`. Checks in this order: empty name 52; a
// forbidden character (a blank among them) 64; number outside 1..255 52; number open 55; for Write
// the same file open on any channel 55; then the host's failures mapped to
// their numbers (53 missing file for Read, 76 missing directory, 75 refused,
// ...). A failed open leaves the number free. `typed`, the name as the
// player typed it, chooses among files whose names differ only in letter
// case (resolveName). A read channel's lines end by the form `ends` of the
// reading rule; a write channel ignores it. `attendant` acts while the
// open and every later read or write of the channel waits on its file (a
// FIFO, a pipe), and before every block it reads; it must stay valid until
// the channel is closed.
void openChannel(int16_t number, std::string_view name, ChannelMode mode, std::string_view typed = {},
                 LineEnds ends = LineEnds::CrLf, Attendant attendant = {});

// True when the read channel has no byte left before the end or a Ctrl-Z.
bool atEndOfFile(int16_t number);

// The next line of a read channel without its line end; 62 at the end, 5 for
// a line over kLongestLine bytes. The second form reuses `line`'s storage.
std::string readLine(int16_t number);
void readLine(int16_t number, std::string& line);

// The lines readLine would give next, up to lines.size() of them, taken at
// once while each lies whole in the block already read from the host: ended
// by a CR whose next byte is in the block too, holding no LF, NUL or Ctrl-Z
// (by LineEnds::Lf: ended by an LF in the block, holding no NUL or Ctrl-Z)
// and no more than kLongestLine bytes. The views point into the block, in
// file order, and stay valid until the channel is next read or closed.
// Returns how many were taken; 0 when the next line is not such a line or
// there is none, and readLine takes it. Never reads from the host.
size_t takeWholeLines(int16_t number, std::span<std::string_view> lines);

// takeWholeLines, and in the same look at the block the places where a
// marker of `marks` could start, as scanWholeLinesMarked (block_lines.h)
// lists them: `placeCount` offsets from the first line's start into
// `places`, each with the index of its line in `placeLines` (room for
// kMostMarkedPlaces in both), every place in the lines taken among them.
size_t takeWholeLinesMarked(int16_t number, std::span<std::string_view> lines, const MarkerProbe& marks,
                            uint32_t* places, uint32_t* placeLines, size_t& placeCount);

// Appends text (writeLine: then CR LF) to a write channel.
void writeText(int16_t number, std::string_view text);
void writeLine(int16_t number, std::string_view text);

// The part of a write channel's block still to be filled, for a pass that
// appends many lines: each is put straight into it (putLine) instead of
// through a writeLine call apiece, and only a line that does not fit goes
// through writeLine. Taken by lineRoom (52 for a number not open for
// writing, as writeLine) and handed back by keepLineRoom before the channel
// is used in any other way or closed; the bytes put then wait in the block
// exactly as writeLine would have left them.
struct LineRoom {
  char* at;   // where the next byte goes
  char* end;  // the block's end
};
LineRoom lineRoom(int16_t number);
void keepLineRoom(int16_t number, const LineRoom& room);

// Puts `text` and CR LF at room.at where writeLine would put them without a
// write to the host: they fit the block with a byte to spare (a full block
// goes to the host at once, which only writeLine does). False, with nothing
// put, where they do not.
[[gnu::always_inline]] inline bool putLine(LineRoom& room, std::string_view text) {
  if (text.size() + 2 >= static_cast<size_t>(room.end - room.at)) return false;
  // A line is short, so it is moved by fixed-size moves, not by a call.
  detail::copyShort(room.at, text.data(), text.size());
  room.at[text.size()] = '\r';
  room.at[text.size() + 1] = '\n';
  room.at += text.size() + 2;
  return true;
}

// Writes what waits and closes; a free number is ignored. The channel is free
// afterwards even when the final write fails (61 and the like). With
// `written`, a write channel closed without a failure sets it to what it
// wrote: its Checksum fed in whole blocks of kChannelBlockBytes, the last
// one short, as the rotation reads the work file back.
void closeChannel(int16_t number, WrittenContent* written = nullptr);

// Closes every open channel, each in turn; when one fails, the others are
// still closed and the first failure is raised afterwards.
void closeAllChannels();

// Read channel only: the offset in the file of the first byte that the
// channel has not handed out (after the last line read; at the end of the
// data, where an unfinished last line begins, or just past the Ctrl-Z that
// ended the data: the Ctrl-Z counts as read, the bytes behind it do not).
int64_t unreadOffset(int16_t number);

// The file open on a channel (as its open found it); 52 for a free number.
FileIdentity channelFile(int16_t number);

// The descriptor open on a channel, for a look at its file that leaves the
// channel's own reading as it is (pread); 52 for a free number.
int channelDescriptor(int16_t number);

}  // namespace services
