/*
 * Describes the parameter dialog and the MAC dialog as constant tables of controls, each row
 * giving id, kind, text, position, size and style. Each table is bound to its dialog's id, size
 * and font at the end. The control ids are the link to the code that fills and reads the dialogs,
 * so a control can be moved freely but not renumbered here alone.
 */
#include "res/Dialogs.h"

#include <QtGlobal>

#include "framework/Wnd.h"
#include "res/Resource.h"

namespace {
using K = DialogItemKind;
constexpr unsigned kButton = WS_TABSTOP;
// Marks the button that Enter presses; each dialog below gives it to its modify button alone.
constexpr unsigned kDefButton = WS_TABSTOP | BS_DEFPUSHBUTTON;
constexpr unsigned kEdit = WS_TABSTOP | WS_BORDER;
// The box is disabled as a whole, so it shows its text but accepts no typing until something
// enables it.
constexpr unsigned kReadOnlyEdit = WS_TABSTOP | WS_BORDER | WS_DISABLED;
constexpr unsigned kAddress = WS_TABSTOP;
// The lists below are only 15 or 16 units high, about as high as an edit box, so the scroll bar is
// needed to reach the other choices.
constexpr unsigned kList = WS_TABSTOP | WS_BORDER | WS_VSCROLL;
// No style bits at all, so these items are no tab stops; the group box uses it too.
constexpr unsigned kLabel = 0;

// Labels under IDC_STATIC share one id and so cannot be told apart by it; the prompt, the heading
// and the group box have ids of their own. The serial group spans x 105 to 278 and y 101 to 135,
// and both the parity list (x 140 to 188) and the baud list (x 228 to 276) must stay inside it
// when either is moved.
const DialogItem kUpdateIPItems[] = {
    {IDC_MODIFY, K::PushButton, QT_TRANSLATE_NOOP("Ombrel", "修改"), 27, 200, 36, 14, kDefButton},
    {IDCANCEL, K::PushButton, QT_TRANSLATE_NOOP("Ombrel", "取消"), 163, 200, 38, 14, kButton},
    {IDC_TARGET_ADDRESS, K::IPAddress, nullptr, 94, 11, 85, 15, kAddress},
    {IDC_STATIC, K::Static, QT_TRANSLATE_NOOP("Ombrel", "该机IP值："), 13, 53, 39, 8, kLabel},
    {IDC_TARGET_PROMPT, K::Static, QT_TRANSLATE_NOOP("Ombrel", "请输入待修改机器的IP:"), 13, 14, 80, 8, kLabel},
    {IDC_PARAMS_HEADING, K::Static, QT_TRANSLATE_NOOP("Ombrel", "输入修改参数 （不能为空）："), 13, 31, 102, 8, kLabel},
    {IDC_NEW_ADDRESS, K::IPAddress, nullptr, 55, 49, 89, 15, kAddress},
    {IDC_STATIC, K::Static, QT_TRANSLATE_NOOP("Ombrel", "该机网关值："), 145, 53, 45, 8, kLabel},
    {IDC_GATEWAY, K::IPAddress, nullptr, 191, 50, 88, 15, kAddress},
    {IDC_SUBNET_MASK, K::IPAddress, nullptr, 55, 78, 88, 15, kAddress},
    {IDC_STATIC, K::Static, QT_TRANSLATE_NOOP("Ombrel", "子网掩码："), 13, 82, 38, 8, kLabel},
    {IDC_STATIC, K::Static, QT_TRANSLATE_NOOP("Ombrel", "TCP端口:"), 147, 81, 32, 8, kLabel},
    {IDC_TCP_PORT, K::Edit, nullptr, 191, 77, 45, 16, kEdit},
    {IDC_STATIC, K::Static, QT_TRANSLATE_NOOP("Ombrel", "UDP端口:"), 13, 117, 32, 8, kLabel},
    {IDC_UDP_PORT, K::Edit, nullptr, 53, 114, 49, 15, kEdit},
    {IDC_STATIC, K::Static, QT_TRANSLATE_NOOP("Ombrel", "校验位："), 108, 117, 31, 8, kLabel},
    {IDC_SERIAL_PARAM, K::Edit, nullptr, 219, 175, 45, 16, kEdit},
    {IDC_STATIC, K::Static, QT_TRANSLATE_NOOP("Ombrel", "工作模式："), 13, 148, 37, 8, kLabel},
    {IDC_STATIC, K::Static, QT_TRANSLATE_NOOP("Ombrel", "主机为服务器时主机的UDP和TCP端口："), 121, 145, 67, 23, kLabel},
    {IDC_HOST_PORT, K::Edit, nullptr, 191, 145, 54, 16, kEdit},
    {IDC_STATIC, K::Static, QT_TRANSLATE_NOOP("Ombrel", "主机为服务器时的主机IP值："), 13, 179, 98, 8, kLabel},
    {IDC_HOST_ADDRESS, K::IPAddress, nullptr, 119, 175, 82, 15, kAddress},
    {IDC_WORK_MODE_LIST, K::ListBox, nullptr, 55, 145, 49, 15, kList},
    {IDC_SERIAL_GROUP, K::GroupBox, QT_TRANSLATE_NOOP("Ombrel", "串口参数："), 105, 101, 173, 34, kLabel},
    {IDC_PARITY_LIST, K::ListBox, nullptr, 140, 114, 48, 16, kList},
    {IDC_STATIC, K::Static, QT_TRANSLATE_NOOP("Ombrel", " 波特率:"), 193, 117, 31, 8, kLabel},
    {IDC_BAUD_LIST, K::ListBox, nullptr, 228, 114, 48, 16, kList},
};

// Each MAC byte has its own box, with its index added to the first id. The two id ranges touch:
// IDC_OLD_MAC0 + 5 is 1034 and IDC_NEW_MAC0 is 1035, so a seventh old box would collide with the
// first new one. All six old boxes and the first three new ones start disabled, which leaves the
// last three bytes of the new address to type. The modify button reuses the id of the menu command
// ID_MODIFY_MAC.
const DialogItem kUpdateMACItems[] = {
    {ID_MODIFY_MAC, K::PushButton, QT_TRANSLATE_NOOP("Ombrel", "修改"), 35, 120, 27, 14, kDefButton},
    {IDCANCEL, K::PushButton, QT_TRANSLATE_NOOP("Ombrel", "退出"), 127, 120, 28, 14, kButton},
    {IDC_OLD_MAC_LABEL, K::Static, QT_TRANSLATE_NOOP("Ombrel", "输入待修改的MAC:"), 9, 13, 82, 8, kLabel},
    {IDC_OLD_MAC0 + 0, K::Edit, nullptr, 8, 28, 16, 14, kReadOnlyEdit},
    {IDC_OLD_MAC0 + 1, K::Edit, nullptr, 38, 28, 17, 14, kReadOnlyEdit},
    {IDC_OLD_MAC0 + 2, K::Edit, nullptr, 68, 28, 16, 14, kReadOnlyEdit},
    {IDC_OLD_MAC0 + 3, K::Edit, nullptr, 97, 28, 16, 14, kReadOnlyEdit},
    {IDC_OLD_MAC0 + 4, K::Edit, nullptr, 128, 28, 16, 14, kReadOnlyEdit},
    {IDC_OLD_MAC0 + 5, K::Edit, nullptr, 158, 28, 15, 14, kReadOnlyEdit},
    {IDC_STATIC, K::Static, "--", 27, 31, 8, 8, kLabel},
    {IDC_STATIC, K::Static, "--", 59, 31, 9, 8, kLabel},
    {IDC_STATIC, K::Static, "--", 86, 31, 9, 8, kLabel},
    {IDC_STATIC, K::Static, "--", 117, 31, 9, 8, kLabel},
    {IDC_STATIC, K::Static, "--", 148, 31, 9, 8, kLabel},
    {IDC_NEW_MAC_LABEL, K::Static, QT_TRANSLATE_NOOP("Ombrel", "输入应改为的MAC:"), 9, 66, 62, 8, kLabel},
    {IDC_NEW_MAC0 + 0, K::Edit, nullptr, 8, 83, 16, 14, kReadOnlyEdit},
    {IDC_NEW_MAC0 + 1, K::Edit, nullptr, 38, 83, 17, 14, kReadOnlyEdit},
    {IDC_NEW_MAC0 + 2, K::Edit, nullptr, 68, 83, 16, 14, kReadOnlyEdit},
    {IDC_NEW_MAC0 + 3, K::Edit, nullptr, 97, 83, 16, 14, kEdit},
    {IDC_NEW_MAC0 + 4, K::Edit, nullptr, 128, 83, 16, 14, kEdit},
    {IDC_NEW_MAC0 + 5, K::Edit, nullptr, 159, 83, 16, 14, kEdit},
    {IDC_STATIC, K::Static, "--", 26, 86, 8, 8, kLabel},
    {IDC_STATIC, K::Static, "--", 59, 86, 9, 8, kLabel},
    {IDC_STATIC, K::Static, "--", 86, 86, 9, 8, kLabel},
    {IDC_STATIC, K::Static, "--", 117, 86, 9, 8, kLabel},
    {IDC_STATIC, K::Static, "--", 148, 86, 9, 8, kLabel},
};

constexpr unsigned kPopup = DS_MODALFRAME | WS_EX_CLIENTEDGE;
}  // namespace

// The size must enclose every item: the gateway field reaches x 279 of 286 and the buttons y 214
// of 232. The caption is empty, so the template itself supplies no title.
const DialogTemplate kUpdateIPDialog{IDD_UPDATEIP, 286, 232, "", "宋体", 10, kPopup, kUpdateIPItems};
const DialogTemplate kUpdateMACDialog{IDD_UPDATEMAC, 190, 157, "", "宋体", 10, kPopup, kUpdateMACItems};
