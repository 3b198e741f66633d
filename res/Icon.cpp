/*
 * Joins two XPM images into the main icon; only kIcon32 is shared outside.
 */
#include "res/ShellResources.h"

#include "res/Resource.h"

#include "res/Icon32.xpm"

namespace {

#include "res/Icon16.xpm"

constexpr const char* const* kImages[] = {kIcon32, kIcon16};

}  // namespace

const IconTemplate kMainIcon{IDR_MAINFRAME, kImages};
