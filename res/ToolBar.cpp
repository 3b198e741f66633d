/*
 * Ties four commands, in button order, to one image private to this code.
 */
#include "res/ShellResources.h"

#include "res/Resource.h"

namespace {

#include "res/ToolBar.xpm"

constexpr UINT kButtons[] = {ID_BROADCAST, ID_MODIFY_IP, ID_MODIFY_MAC, ID_EXIT};

}  // namespace

const ToolBarTemplate kMainToolBar{IDR_TOOLBAR, 31, 23, kButtons, kToolBarImage};
