#pragma once
// Memory the process freed goes back to the system: after a large table is
// emptied, the allocator otherwise keeps its pages for the next fill.

namespace platform {

void GiveBackFreeMemory();

}  // namespace platform
