#pragma once
// A terminal recorder for the end-to-end tests: a thread that appends
// numbered combat lines to a capture with O_APPEND at a steady rate, as a
// recording terminal program does, either one write per line or in chunks
// of a fixed size that cut lines in pieces, as a recorder on a pty does.
// Its lines end in CR LF, as a terminal recorder writes them, or in LF
// alone, as a MUD client's own log does. Afterwards the test counts its
// lines in the final capture.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

class Recorder {
 public:
  // Appends `linesPerTick` lines every `tick` (0: as fast as it can), each
  // `gap` after the one before; `chunkBytes` 0 writes each line by itself,
  // otherwise the lines go out in writes of exactly that many bytes (the
  // rest at stop()). Each line ends in `lineEnd`.
  Recorder(const std::string& path, size_t chunkBytes, int linesPerTick = 1,
           std::chrono::microseconds tick = std::chrono::milliseconds(1),
           std::chrono::microseconds gap = std::chrono::microseconds(0), std::string lineEnd = "\r\n")
      : fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC)),
        chunkBytes(chunkBytes),
        linesPerTick(linesPerTick),
        tick(tick),
        gap(gap),
        lineEnd(std::move(lineEnd)) {
    worker = std::thread([this] { run(); });
  }
  ~Recorder() { stop(); }
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Ends the recording: what waits is written, the file closed.
  void stop() {
    if (!worker.joinable()) return;
    stopping = true;
    worker.join();
    put(pending);
    pending.clear();
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  // The text of line `number`, without its line end.
  static std::string lineText(int number) {
    char text[64];
    std::snprintf(text, sizeof text, "You hit the goblin #%08d for 7 damage!", number);
    return text;
  }

  // Lines begun so far (the last may be on its way); read from any thread.
  int linesWritten() const { return written; }
  bool opened() const { return fd >= 0; }

 private:
  void run() {
    auto next = std::chrono::steady_clock::now();
    while (!stopping) {
      for (int i = 0; i < linesPerTick; ++i) {
        const std::string line = lineText(written++) + lineEnd;
        if (chunkBytes == 0) {
          if (i > 0 && gap.count() > 0) std::this_thread::sleep_for(gap);
          put(line);
          continue;
        }
        pending += line;
        while (pending.size() >= chunkBytes) {
          put(pending.substr(0, chunkBytes));
          pending.erase(0, chunkBytes);
        }
      }
      if (tick.count() == 0) continue;
      next += tick;
      std::this_thread::sleep_until(next);
    }
  }
  void put(const std::string& bytes) {
    if (fd >= 0 && !bytes.empty()) (void)!::write(fd, bytes.data(), bytes.size());
  }

  int fd;
  size_t chunkBytes;
  int linesPerTick;
  std::chrono::microseconds tick;
  std::chrono::microseconds gap;
  std::string lineEnd;
  std::string pending;
  std::atomic<int> written{0};
  std::atomic<bool> stopping{false};
  std::thread worker;
};

// Checks that every line the recorder wrote stands in `capture` exactly
// once, whole and in order, ended by CR LF or, in a client log (`lf`), by
// CR LF (a line the rotation kept) or LF alone (one not read yet).
inline void expectEveryRecordedLine(const std::string& capture, int written, bool lf = false) {
  int next = 0;
  size_t at = 0;
  while ((at = capture.find("You hit the goblin #", at)) != std::string::npos) {
    const std::string want = Recorder::lineText(next);
    const size_t end = at + want.size();
    const size_t lineEnd = capture.compare(end, 2, "\r\n") == 0 ? 2 : lf && capture.compare(end, 1, "\n") == 0 ? 1 : 0;
    if (capture.compare(at, want.size(), want) != 0 || lineEnd == 0) {
      const size_t stop = capture.find('\n', at);
      const int found = std::atoi(capture.c_str() + at + want.find('#') + 1);
      FAIL() << "line " << next << " cut, lost or out of order: "
             << testing::PrintToString(capture.substr(at, stop - at)) << ", then line "
             << std::atoi(capture.c_str() + capture.find('#', stop) + 1) << " (found " << found << ")";
    }
    ++next;
    at = end + lineEnd;
  }
  EXPECT_EQ(written, next) << "lines written against lines found";
}
