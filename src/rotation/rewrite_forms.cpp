// The forms of the rewrite that cut or grow the capture's front in one
// metadata step (collapse, insert), the plain form, and the choice among
// them and the move form when a rewrite is done or finished.

#include <fcntl.h>
#include <linux/falloc.h>

#include <cerrno>

#include "host/host_calls.h"
#include "rotation/rewrite_steps.h"
#include "rotation/rotation_record.h"

namespace services {
namespace {

bool stepUnsupported(int error) { return error == EOPNOTSUPP || error == EINVAL; }

bool finishCollapse(Rewrite& r, bool fresh) {
  const RotationRecord& p = r.record;
  if (!r.pieces.empty() || r.cutAt) return moveTail(r, p.frontEnd, p.blockAt);
  if (fresh) {
    if (!putToken(r, p.frontEnd)) return false;
  } else {
    bool there = false;
    if (!tokenAt(r, p.frontEnd, there)) return false;
    if (!there) return true;  // removed with its range: done (or never begun)
  }
  if (!writeFinal(r, 0, p.frontEnd) || !writePadding(r, p.blockAt, p.unreadFrom, p.frontEnd - p.workLength) ||
      !syncData(r.capture))
    return false;
  if (!allocateRange(r.capture, FALLOC_FL_COLLAPSE_RANGE, p.frontEnd, p.blockAt - p.frontEnd))
    return stepUnsupported(errno) && moveTail(r, p.frontEnd, p.blockAt);
  return true;
}

bool finishInsert(Rewrite& r, bool fresh) {
  const RotationRecord& p = r.record;
  if (!r.pieces.empty() || r.cutAt) return moveTail(r, p.workLength, p.unreadFrom);
  const int64_t moved = p.blockAt + p.inserted;
  bool stepDone = false;
  if (fresh) {
    if (!putToken(r, p.blockAt)) return false;
  } else {
    bool atPlace = false, atMoved = false;
    if (!tokenAt(r, p.blockAt, atPlace)) return false;
    if (!atPlace && !tokenAt(r, moved, atMoved)) return false;
    if (!atPlace && !atMoved) return true;  // written over last: done (or never begun)
    stepDone = atMoved;
  }
  if (!stepDone) {
    if (!allocateRange(r.capture, FALLOC_FL_INSERT_RANGE, p.blockAt, p.inserted))
      return stepUnsupported(errno) && moveTail(r, p.workLength, p.unreadFrom);
    if (!syncFile(r.capture)) return false;
  }
  const int64_t end = p.unreadFrom + p.inserted;
  return allocateRange(r.capture, 0, p.blockAt, p.inserted) && writeFinal(r, 0, moved) &&
         writeFinal(r, moved + kTokenBytes, end) && syncData(r.capture) &&
         writeFinal(r, moved, moved + kTokenBytes);
}

}  // namespace

// Does what is left of the rewrite; `fresh` when nothing has been done yet.
// False with errno on failure.
bool finishRewrite(Rewrite& r, bool fresh) {
  bool finished = false;
  switch (r.record.mode) {
    case RewriteMode::Plain: finished = writeFinal(r, 0, r.record.unreadFrom); break;
    case RewriteMode::Collapse: finished = finishCollapse(r, fresh); break;
    case RewriteMode::Insert: finished = finishInsert(r, fresh); break;
    case RewriteMode::Move: finished = moveTail(r, r.record.workLength, r.record.unreadFrom); break;
  }
  return finished && syncFile(r.capture);
}

}  // namespace services
