#include "res/ShellResources.h"

#include "res/Resource.h"

namespace {

// The menu shows Ctrl+B, Ctrl+Z, Ctrl+M and Ctrl+X beside its own commands:
// those keys give them, and F5 broadcasts as refresh does elsewhere.
constexpr AccelEntry kEntries[] = {
    {FVIRTKEY | FCONTROL, 'B', ID_BROADCAST},
    {FVIRTKEY, VK_F5, ID_BROADCAST},
    {FVIRTKEY | FCONTROL, 'Z', ID_MODIFY_IP},
    {FVIRTKEY | FCONTROL, 'M', ID_MODIFY_MAC},
    {FVIRTKEY | FCONTROL, 'X', ID_EXIT},
    {FVIRTKEY | FCONTROL, 'N', ID_FILE_NEW},
    {FVIRTKEY | FCONTROL, 'O', ID_FILE_OPEN},
    {FVIRTKEY | FCONTROL, 'S', ID_FILE_SAVE},
    {FVIRTKEY | FCONTROL, 'C', ID_EDIT_COPY},
    {FVIRTKEY | FCONTROL, 'V', ID_EDIT_PASTE},
    {FVIRTKEY | FALT, VK_BACK, ID_EDIT_UNDO},
    {FVIRTKEY | FSHIFT, VK_DELETE, ID_EDIT_CUT},
    {FVIRTKEY | FCONTROL, VK_INSERT, ID_EDIT_COPY},
    {FVIRTKEY | FSHIFT, VK_INSERT, ID_EDIT_PASTE},
    {FVIRTKEY, VK_F6, ID_NEXT_PANE},
    {FVIRTKEY | FSHIFT, VK_F6, ID_PREV_PANE},
};

}  // namespace

const AccelTable kMainAccelerators{IDR_MAINFRAME, kEntries};
