/*
 * Lays out the About box as constant data: an icon, two lines of text and a default button that
 * carries IDOK.
 */
#include <QtGlobal>

#include "framework/Wnd.h"
#include "res/Resource.h"
#include "res/ShellResources.h"

namespace {

constexpr DialogItem kItems[] = {
    {IDC_STATIC, DialogItemKind::Icon, nullptr, 11, 17, 20, 20, 0, kIcon32},
    {IDC_STATIC, DialogItemKind::Static, QT_TRANSLATE_NOOP("Ombrel", "Ombrel 1.1 版"), 40, 10, 119, 8, 0},
    {IDC_STATIC, DialogItemKind::Static, QT_TRANSLATE_NOOP("Ombrel", "以太网络终端地址修改系统"), 40, 25, 119, 8, 0},
    {IDOK, DialogItemKind::PushButton, QT_TRANSLATE_NOOP("Ombrel", "确定"), 178, 7, 50, 14,
     BS_DEFPUSHBUTTON | WS_TABSTOP},
};

}  // namespace

// The extern declaration in res/ShellResources.h gives this const external linkage; without that
// include it would be local here.
const DialogTemplate kAboutTemplate{
    IDD_ABOUTBOX, 235, 55, QT_TRANSLATE_NOOP("Ombrel", "关于 Ombrel"), "宋体", 9,
    DS_MODALFRAME | WS_CAPTION | WS_SYSMENU, kItems};
