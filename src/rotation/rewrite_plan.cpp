#include "rotation/rewrite_plan.h"

#include "rotation/rewrite_steps.h"

namespace services {

RotationRecord planRewrite(int64_t unread, int64_t work, int64_t block, int64_t size, bool ranges) {
  RotationRecord plan;
  plan.unreadFrom = unread;
  plan.workLength = work;
  plan.blockSize = block;
  plan.mode = RewriteMode::Move;
  if (work <= unread && unread - work < 2 * block) {
    plan.mode = RewriteMode::Plain;
  } else if (ranges && work <= unread) {
    const int64_t front = roundUp(work, block);
    int64_t end = roundDown(unread, block);
    if (end >= size) end -= block;  // the removed range must end inside the file
    if (front < end) {
      plan.mode = RewriteMode::Collapse;
      plan.frontEnd = front;
      plan.blockAt = end;
    }
  } else if (ranges && unread >= kTokenBytes) {
    plan.mode = RewriteMode::Insert;
    plan.blockAt = roundDown(unread - kTokenBytes, block);
    plan.inserted = roundUp(work - unread, block);
  }
  return plan;
}

int64_t paddingLength(const RotationRecord& plan) {
  switch (plan.mode) {
    case RewriteMode::Plain: return plan.unreadFrom - plan.workLength;
    case RewriteMode::Collapse: return plan.frontEnd - plan.workLength + plan.unreadFrom - plan.blockAt;
    case RewriteMode::Insert: return plan.unreadFrom + plan.inserted - plan.workLength;
    case RewriteMode::Move: break;
  }
  return 0;
}

char paddingByte(int64_t length, int64_t index, char lineEnd) {
  constexpr int64_t kLine = kPaddingBlanks + 2;
  const int64_t whole = length / kLine * kLine;
  const int64_t last = index < whole ? kLine : length - whole;  // the length of the line that holds it
  const int64_t at = index < whole ? index % kLine : index - whole;
  if (last == 1) return lineEnd;
  return at < last - 2 ? ' ' : at == last - 2 ? '\r' : '\n';
}

}  // namespace services
