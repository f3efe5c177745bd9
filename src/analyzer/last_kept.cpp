/*
 * Looks up the capture's last history entry, rules out a second read by checks on the
 * configuration and the file, then classifies the capture's front line by line through channel 1
 * and counts what comes out as no kind.
 */
#include "analyzer/last_kept.h"

#include <sys/stat.h>

#include <new>
#include <optional>
#include <string>

#include "analyzer/sessions.h"
#include "analyzer/line_search.h"
#include "console/console.h"
#include "files/text_channel.h"
#include "host/failure.h"
#include "host/host_calls.h"
#include "host/name_lookup.h"

namespace analyzer {

uint64_t linesNoLongerKept(services::ConsoleState& console, const RunState& state) {
  const std::optional<HistoryEntry> last = lastHistoryEntry(historyCaptureName(state));
  if (!last || last->keptBytes == 0 || last->configuration == configurationChecksum()) return 0;
  // The capture the pass read, and only while it still begins with the
  // lines that rotation wrote: a FIFO or another file is never opened.
  const std::string resolved = services::resolveName(state.captureName, state.typedCaptureName);
  struct stat info;
  // nameStatus has to come first: the tests after it read the info it fills.
  if (!services::nameStatus(resolved.c_str(), info) || !S_ISREG(info.st_mode) ||
      services::identityOf(info) != state.captureFile || info.st_size < last->keptBytes)
    return 0;
  uint64_t dropped = 0;
  try {
    services::openChannel(1, state.captureName, services::ChannelMode::ReadFinished, state.typedCaptureName,
                          captureLineEnds(state.config), services::attendantOf(console));
    const PreparedMarkers prepared = prepareMarkers(state.config);
    std::string line;
    // Tested before each read: with keptBytes 100, a line starting at 90 is still counted, one
    // starting at 100 is not.
    while (services::unreadOffset(1) < last->keptBytes) {
      services::checkBreak(console);
      if (services::atEndOfFile(1)) break;
      services::readLine(1, line);
      // Adds 1 for a line without a marker, and also for one that holds an ignore text.
      dropped += classifyPrepared(line, prepared).kind == LineKind::None;
    }
  } catch (const services::Failure&) {
    // A partial count is discarded, not reported as the total.
    dropped = 0;
  } catch (const std::bad_alloc&) {
    dropped = 0;
  }
  services::closeChannel(1);
  return dropped;
}

}  // namespace analyzer
