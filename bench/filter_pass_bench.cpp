// filter_pass_bench: the cost per capture line of the pieces of the filtering
// pass, measured in-process on a generated capture.
//
// Usage: filter_pass_bench [LINES] [REPEATS]   (defaults 1000000 and 3)
//
// A capture of LINES lines, mixed like a MUD session (room text, prompts with
// colour codes, about 30% hit, critical and miss lines, CR LF line ends), is
// generated in memory and written to a temporary directory. Each piece is
// then run REPEATS times and the best time is reported in ns per line:
//   readLine         the capture read line by line through channel 1
//   takeWholeLines   the same, a batch of whole lines at a time; then with
//                    the marker places found in the same traversal, as the
//                    filtering pass takes them (takeWholeLinesMarked)
//   scanWholeLinesMarked  that scan alone, by each set of scans that the
//                    processor has, over the capture in memory copied into
//                    a block 64 KiB at a time, as the channel reads it; by
//                    the CR form of the reading rule, then by the LF form
//                    (Line ends: LF) over the same lines with LF line ends
//   classifyLine     every line classified by the three markers
//   classifyPrepared the same by the prepared markers, line by line
//   classifyLines    the same a batch at a time, as the passes do it; then
//                    with three more markers (quenfor.cfg's extension lines)
//   writeLine        the kept lines written to a work file through channel 2
//   damageOf         the damage of every hit and critical line; then the
//                    same read after "for " (a Damage after: line)
//   tallyReadBack    the whole tally pass over the kept lines as a work file
//   numberItemText   the progress counter 1..LINES as a print item
//   progress line    moveCursor, the label, the counter, endLine on a model
//                    console, once with outputIsConsole true (cells) and once
//                    false (bytes for standard output; the buffer is emptied
//                    every 4096 lines, as the live console sends it on);
//                    then the same by printLineAt, one row at a time, and by
//                    printLinesAt in runs of 255 rows, as the pass prints them
//   filterCapture    the whole filtering pass, redirected output

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analyzer/filter_pass.h"
#include "analyzer/line_counter.h"
#include "analyzer/line_search.h"
#include "analyzer/pass_output.h"
#include "analyzer/tally.h"
#include "files/block_lines.h"
#include "console/console.h"
#include "host/failure.h"
#include "numbers/number_text.h"
#include "console/screen.h"
#include "console/progress_rows.h"
#include "files/text_channel.h"

namespace {

constexpr std::string_view kCaptureName = "bench.cap";
constexpr std::string_view kWorkName = "bench.tmp";

// Keeps a result alive so the measured work is not optimised away.
volatile uint64_t sink = 0;

const std::vector<std::string> kNoise = {
    "The Great Hall stretches before you, its vaulted ceiling lost in shadow.",
    "\x1b[1;32mObvious exits: north east south west up\x1b[0m",
    "Gandor tells you, 'Are you coming to the raid tonight?'",
    "<\x1b[31m312hp\x1b[0m \x1b[34m140m\x1b[0m 98mv> ",
    "A cave troll arrives from the north.",
    "You feel a little hungry.",
    "[Newbie] Sparrow: how do I get to the temple from here?",
    "The cave troll misses you.",
    "The cave troll hits you for 9 damage!",
    "",
    "You get 12 gold coins from the corpse of the goblin.",
    "It starts to rain.",
};
const std::vector<std::string> kMobs = {"goblin", "cave troll", "orc warrior", "giant rat",
                                        "skeleton"};

std::vector<std::string> makeCapture(int64_t count) {
  std::mt19937 random(1);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  auto pick = [&](const std::vector<std::string>& from) {
    return from[random() % from.size()];
  };
  std::vector<std::string> lines;
  lines.reserve(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    if (unit(random) >= 0.3) {
      lines.push_back(pick(kNoise));
      continue;
    }
    std::string mob = pick(kMobs);
    double kind = unit(random);
    std::string line;
    if (kind < 0.6) {
      line = "You hit the " + mob + " for " + std::to_string(1 + random() % 30) + " damage!";
    } else if (kind < 0.75) {
      line = "You CRITICALLY hit the " + mob + " for " + std::to_string(20 + random() % 41) +
             " damage!";
    } else {
      line = "You miss the " + mob + ".";
    }
    if (unit(random) < 0.2) line = "<312hp 140m 98mv> " + line;
    lines.push_back(line);
  }
  return lines;
}

void writeCaptureFile(const std::vector<std::string>& lines) {
  std::FILE* file = std::fopen(std::string(kCaptureName).c_str(), "wb");
  if (file == nullptr) {
    std::perror("bench.cap");
    std::exit(1);
  }
  for (const std::string& line : lines) {
    std::fwrite(line.data(), 1, line.size(), file);
    std::fwrite("\r\n", 1, 2, file);
  }
  std::fclose(file);
}

// Runs `piece` `repeats` times and prints the best time per line.
void measure(std::string_view name, int64_t lines, int repeats,
             const std::function<void()>& piece) {
  double best = 0;
  for (int r = 0; r < repeats; ++r) {
    auto start = std::chrono::steady_clock::now();
    piece();
    std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    if (r == 0 || spent.count() < best) best = spent.count();
  }
  std::printf("  %-42s %8.1f ns/line  %8.1f ms in all\n", std::string(name).c_str(),
              best / static_cast<double>(lines), best / 1e6);
}

void progressLinesAt(int64_t lines, bool outputIsConsole) {
  services::ConsoleState console = services::makeConsole(80, 25, 1, 1);
  console.outputIsConsole = outputIsConsole;
  analyzer::LineCounter counter;
  for (int64_t i = 1; i <= lines; ++i) {
    services::printLineAt(console, analyzer::kProgressRow, analyzer::kProgressLabel, counter.advance());
    if ((i & 4095) == 0) {
      sink = sink + console.outputBytes.size();
      console.outputBytes.clear();
    }
  }
  sink = sink + console.outputBytes.size() + static_cast<uint64_t>(console.row);
}

void progressRuns(int64_t lines, bool outputIsConsole) {
  services::ConsoleState console = services::makeConsole(80, 25, 1, 1);
  console.outputIsConsole = outputIsConsole;
  analyzer::LineCounter counter;
  for (int64_t done = 0; done < lines; done += 255) {
    const auto run = static_cast<size_t>(std::min<int64_t>(255, lines - done));
    services::printLinesAt(console, analyzer::kProgressRow, analyzer::kProgressLabel, run,
                           analyzer::CounterItems{counter});
    if (console.outputBytes.size() >= 64 * 1024) {
      sink = sink + console.outputBytes.size();
      console.outputBytes.clear();
    }
  }
  sink = sink + console.outputBytes.size() + static_cast<uint64_t>(console.row);
}

void progressLines(int64_t lines, bool outputIsConsole) {
  services::ConsoleState console = services::makeConsole(80, 25, 1, 1);
  console.outputIsConsole = outputIsConsole;
  for (int64_t i = 1; i <= lines; ++i) {
    services::moveCursor(console, analyzer::kProgressRow, 1);
    services::printItem(console, analyzer::kProgressLabel);
    services::printItem(console, services::numberItemText(static_cast<services::Single>(i)));
    services::endLine(console);
    if ((i & 4095) == 0) {
      sink = sink + console.outputBytes.size();
      console.outputBytes.clear();
    }
  }
  sink = sink + console.outputBytes.size() + static_cast<uint64_t>(console.row);
}

int run(int64_t lines, int repeats) {
  analyzer::AnalyzerConfig config;
  config.characterName = "Kestrel";
  config.hitMarker = "You hit";
  config.critMarker = "You CRITICALLY hit";
  config.missMarker = "You miss";
  config.swingsPerRound = 3;

  std::vector<std::string> capture = makeCapture(lines);
  writeCaptureFile(capture);
  uint64_t bytes = 0;
  for (const std::string& line : capture) bytes += line.size() + 2;
  std::printf("filter_pass_bench: %lld lines, %.1f MB, best of %d\n",
              static_cast<long long>(lines), static_cast<double>(bytes) / 1e6, repeats);

  // The capture as one stretch of CR LF lines, as the channel's block
  // holds them, for classifyLines.
  struct Stretch {
    std::string bytes;
    std::vector<std::string_view> lines;
  } block;
  for (const std::string& line : capture) block.bytes += line + "\r\n";
  for (size_t at = 0; const std::string& line : capture) {
    block.lines.emplace_back(block.bytes.data() + at, line.size());
    at += line.size() + 2;
  }

  std::vector<std::string> kept;
  std::vector<analyzer::LineKind> keptKinds;
  for (const std::string& line : capture) {
    analyzer::Classification decided = analyzer::classifyLine(line, config);
    if (decided.kind == analyzer::LineKind::None) continue;
    kept.push_back(line.substr(static_cast<size_t>(decided.position - 1)));
    keptKinds.push_back(decided.kind);
  }

  measure("readLine (64 KiB blocks)", lines, repeats, [&] {
    services::openChannel(1, kCaptureName, services::ChannelMode::Read);
    std::string line;
    uint64_t read = 0;
    while (!services::atEndOfFile(1)) {
      services::readLine(1, line);
      read += line.size();
    }
    services::closeChannel(1);
    sink = sink + read;
  });
  // The capture through channel 1, batches by `takeBatch` (the bytes it
  // counts, or 0 when it takes none) and the other lines by readLine.
  auto readTaking = [&](auto&& takeBatch) {
    services::openChannel(1, kCaptureName, services::ChannelMode::Read);
    std::string line;
    uint64_t read = 0;
    while (true) {
      if (const uint64_t taken = takeBatch(); taken > 0) {
        read += taken;
        continue;
      }
      if (services::atEndOfFile(1)) break;
      services::readLine(1, line);
      read += line.size();
    }
    services::closeChannel(1);
    sink = sink + read;
  };
  measure("takeWholeLines (batches of whole lines)", lines, repeats, [&] {
    std::string_view batch[analyzer::kBatchLines];
    readTaking([&] {
      uint64_t taken = 0;
      const size_t count = services::takeWholeLines(1, batch);
      for (size_t i = 0; i < count; ++i) taken += batch[i].size() + 1;
      return taken;
    });
  });
  measure("takeWholeLinesMarked (and the places)", lines, repeats, [&] {
    const analyzer::PreparedMarkers prepared = analyzer::prepareMarkers(config);
    std::string_view batch[analyzer::kBatchLines];
    std::vector<uint32_t> places(services::kMostMarkedPlaces), placeLines(services::kMostMarkedPlaces);
    readTaking([&]() -> uint64_t {
      size_t placeCount = 0;
      const size_t count = services::takeWholeLinesMarked(1, batch, prepared.marks, places.data(), placeLines.data(),
                                                          placeCount);
      if (count == 0) return 0;
      return batch[count - 1].size() + 1 + placeCount + (placeCount > 0 ? placeLines[placeCount - 1] : 0);
    });
  });
  {
    // The marked scan alone, by each set of scans, the sets taken in turn
    // within each repeat so that a change in the host's speed meets all of
    // them: the capture in memory copied into a block 64 KiB at a time, as
    // the channel's reads put it there, and scanned as the channel takes it.
    const analyzer::PreparedMarkers prepared = analyzer::prepareMarkers(config);
    struct ScanCase {
      services::ScanSet set;
      services::LineEnds ends;
      const char* name;
    };
    const ScanCase sets[] = {{services::ScanSet::Narrow, services::LineEnds::CrLf, "Narrow"},
                             {services::ScanSet::Wide, services::LineEnds::CrLf, "Wide"},
                             {services::ScanSet::Widest, services::LineEnds::CrLf, "Widest"},
                             {services::ScanSet::Narrow, services::LineEnds::Lf, "Narrow, LF form"},
                             {services::ScanSet::Wide, services::LineEnds::Lf, "Wide, LF form"},
                             {services::ScanSet::Widest, services::LineEnds::Lf, "Widest, LF form"}};
    // The same lines with LF line ends, as a MUD client's own log holds them.
    std::string lfBytes;
    lfBytes.reserve(block.bytes.size());
    for (size_t at = 0; at < block.bytes.size(); ++at)
      if (!(block.bytes[at] == '\r' && at + 1 < block.bytes.size() && block.bytes[at + 1] == '\n'))
        lfBytes += block.bytes[at];
    std::vector<char> buffer(services::kChannelBlockBytes + services::kBlockSlack, '\r');
    auto scanAll = [&](services::ScanSet scans, services::LineEnds ends, bool scan) {
      std::string_view batch[analyzer::kBatchLines];
      std::vector<uint32_t> places(services::kMostMarkedPlaces), placeLines(services::kMostMarkedPlaces);
      uint64_t taken = 0;
      const std::string& bytes = ends == services::LineEnds::Lf ? lfBytes : block.bytes;
      for (size_t blockStart = 0; blockStart < bytes.size();) {
        const size_t filled = std::min(services::kChannelBlockBytes, bytes.size() - blockStart);
        std::memcpy(buffer.data(), bytes.data() + blockStart, filled);
        size_t start = 0, placeCount = 0;
        if (!scan) {
          // The copies alone: each block taken to its last line's end.
          const char* last = static_cast<const char*>(memrchr(buffer.data(), '\n', filled));
          blockStart += last != nullptr ? static_cast<size_t>(last - buffer.data()) + 1 : filled;
          taken += static_cast<unsigned char>(buffer[filled / 2]);
          continue;
        }
        while (size_t count = services::scanWholeLinesMarked(scans, ends, buffer.data(), filled, start, batch,
                                                             prepared.marks, places.data(), placeLines.data(),
                                                             placeCount))
          taken += count + placeCount;
        blockStart += start > 0 ? start : filled;
      }
      sink = sink + taken;
    };
    double best[std::size(sets) + 1] = {};
    for (int r = 0; r < repeats; ++r) {
      for (size_t k = 0; k <= std::size(sets); ++k) {
        const bool scan = k < std::size(sets);
        if (scan && !services::scanSetAvailable(sets[k].set)) continue;
        const auto start = std::chrono::steady_clock::now();
        scanAll(scan ? sets[k].set : services::ScanSet::Narrow, scan ? sets[k].ends : services::LineEnds::CrLf, scan);
        const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
        if (r == 0 || spent.count() < best[k]) best[k] = spent.count();
      }
    }
    for (size_t k = 0; k <= std::size(sets); ++k) {
      const bool scan = k < std::size(sets);
      if (scan && !services::scanSetAvailable(sets[k].set)) continue;
      std::printf("  %-42s %8.1f ns/line  %8.1f ms in all\n",
                  scan ? (std::string("scanWholeLinesMarked, ") + sets[k].name).c_str()
                       : "(the blocks' copies alone, for scale)",
                  best[k] / static_cast<double>(lines), best[k] / 1e6);
    }
  }
  measure("(touching every line's bytes, for scale)", lines, repeats, [&] {
    uint64_t total = 0;
    for (const std::string& line : capture)
      for (char c : line) total += static_cast<unsigned char>(c);
    sink = sink + total;
  });
  measure("classifyLine", lines, repeats, [&] {
    uint64_t positions = 0;
    for (const std::string& line : capture)
      positions += static_cast<uint64_t>(analyzer::classifyLine(line, config).position);
    sink = sink + positions;
  });
  measure("classifyPrepared (the passes' form)", lines, repeats, [&] {
    const analyzer::PreparedMarkers prepared = analyzer::prepareMarkers(config);
    uint64_t positions = 0;
    for (const std::string& line : capture)
      positions += static_cast<uint64_t>(analyzer::classifyPrepared(line, prepared).position);
    sink = sink + positions;
  });
  // The block's lines classified a batch at a time, as the passes do.
  auto classifyInBatches = [&](const analyzer::AnalyzerConfig& markers) {
    const analyzer::PreparedMarkers prepared = analyzer::prepareMarkers(markers);
    uint64_t positions = 0;
    std::string_view batch[analyzer::kBatchLines];
    analyzer::Classification decided[analyzer::kBatchLines];
    for (size_t from = 0; from < block.lines.size(); from += analyzer::kBatchLines) {
      const size_t count = std::min(analyzer::kBatchLines, block.lines.size() - from);
      for (size_t i = 0; i < count; ++i) batch[i] = block.lines[from + i];
      analyzer::classifyLines(std::span(batch, count), prepared, decided);
      for (size_t i = 0; i < count; ++i) positions += static_cast<uint64_t>(decided[i].position);
    }
    sink = sink + positions;
  };
  measure("classifyLines (batches, as the passes do)", lines, repeats, [&] { classifyInBatches(config); });
  {
    // Several markers of a kind (extension lines of quenfor.cfg), which the
    // passes search line by line.
    analyzer::AnalyzerConfig several = config;
    several.moreHitMarkers = {"You slash", "You pierce"};
    several.moreMissMarkers = {"misses you"};
    measure("classifyLines, 3 more markers", lines, repeats, [&] { classifyInBatches(several); });
  }
  measure("writeLine (kept lines; per capture line)", lines, repeats, [&] {
    services::openChannel(2, kWorkName, services::ChannelMode::Write);
    for (const std::string& line : kept) services::writeLine(2, line);
    services::closeChannel(2);
  });
  measure("damageOf (hits; per capture line)", lines, repeats, [&] {
    double total = 0;
    for (size_t i = 0; i < kept.size(); ++i)
      if (keptKinds[i] != analyzer::LineKind::Miss) total += analyzer::damageOf(kept[i]);
    sink = sink + static_cast<uint64_t>(total);
  });
  measure("damageAfter \"for \" (hits; per capture line)", lines, repeats, [&] {
    const analyzer::DamageText texts[] = {{"for ", 15}};
    double total = 0;
    for (size_t i = 0; i < kept.size(); ++i)
      if (keptKinds[i] != analyzer::LineKind::Miss) total += analyzer::damageAfter(kept[i], texts);
    sink = sink + static_cast<uint64_t>(total);
  });
  {
    // The kept lines as the work file that the tally pass reads back.
    services::openChannel(2, analyzer::kWorkFileName, services::ChannelMode::Write);
    for (const std::string& line : kept) services::writeLine(2, line);
    services::closeChannel(2);
  }
  measure("tallyReadBack (per capture line)", lines, repeats, [&] {
    services::ConsoleState console = services::makeConsole(80, 25, 1, 1);
    analyzer::Tally tally;
    analyzer::tallyReadBack(console, config, tally);
    sink = sink + static_cast<uint64_t>(tally.damageTotal.toReal()) + tally.hits;
  });
  measure("numberItemText 1..N", lines, repeats, [&] {
    uint64_t length = 0;
    for (int64_t i = 1; i <= lines; ++i)
      length += services::numberItemText(static_cast<services::Single>(i)).size();
    sink = sink + length;
  });
  measure("progress line, outputIsConsole true", lines, repeats,
          [&] { progressLines(lines, true); });
  measure("progress line, outputIsConsole false", lines, repeats,
          [&] { progressLines(lines, false); });
  measure("printLineAt progress, outputIsConsole true", lines, repeats,
          [&] { progressLinesAt(lines, true); });
  measure("printLineAt progress, outputIsConsole false", lines, repeats,
          [&] { progressLinesAt(lines, false); });
  measure("printLinesAt runs, outputIsConsole true", lines, repeats, [&] { progressRuns(lines, true); });
  measure("printLinesAt runs, outputIsConsole false", lines, repeats, [&] { progressRuns(lines, false); });
  measure("filterCapture (whole pass, redirected)", lines, repeats, [&] {
    // The pass sends its progress lines to standard output: /dev/null here.
    std::fflush(stdout);
    const int shown = dup(1);
    const int sunk = open("/dev/null", O_WRONLY);
    dup2(sunk, 1);
    services::ConsoleState console = services::makeConsole(80, 25, 1, 1);
    sink = sink + static_cast<uint64_t>(analyzer::filterCapture(console, kCaptureName, config));
    services::presentConsole(console);
    dup2(shown, 1);
    close(sunk);
    close(shown);
  });
  std::printf("  (%zu of the lines are kept)\n", kept.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int64_t lines = argc > 1 ? std::atoll(argv[1]) : 1000000;
  int repeats = argc > 2 ? std::atoi(argv[2]) : 3;
  if (lines < 1 || repeats < 1) {
    std::fprintf(stderr, "usage: filter_pass_bench [LINES] [REPEATS]\n");
    return 2;
  }
  char pattern[] = "/tmp/filter_pass_bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr || chdir(pattern) != 0) {
    std::perror("temporary directory");
    return 1;
  }
  int status = 1;
  try {
    status = run(lines, repeats);
  } catch (const services::Failure& failure) {
    std::fprintf(stderr, "filter_pass_bench: failure %d\n", failure.number);
  }
  std::error_code ignored;
  std::filesystem::remove_all(pattern, ignored);
  return status;
}
