#include "res/ShellResources.h"

#include "res/Resource.h"

namespace {

#include "res/Icon32.xpm"
#include "res/Icon16.xpm"

constexpr const char* const* kImages[] = {kIcon32, kIcon16};

}  // namespace

const IconTemplate kMainIcon{IDR_MAINFRAME, kImages};
