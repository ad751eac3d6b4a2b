/*
 * Keeps one cause per thread, so callers see only what their own thread noted last.
 */
#include "link/link_cause.h"

namespace zentrel {

namespace {
thread_local LinkCause lastCause = LinkCause::None;
}  // namespace

void NoteLinkCause(LinkCause cause) { lastCause = cause; }

LinkCause LastLinkCause() { return lastCause; }

}  // namespace zentrel
