#pragma once
// Caps, Num and Scroll Lock state, read from the X keyboard extension where the
// program runs on X11; unknown elsewhere (Qt itself offers no such state).

#include <optional>

enum class LockKey { Caps, Num, Scroll };

std::optional<bool> AfxIsLockOn(LockKey key);
