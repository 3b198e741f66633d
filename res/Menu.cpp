#include "res/ShellResources.h"

#include <QtGlobal>

#include "res/Resource.h"

namespace {

// The key names after the tabs are labels; the accelerator table binds those keys.
constexpr MenuItem kFile[] = {
    {ID_EXIT, QT_TRANSLATE_NOOP("Ombrel", "退出(&T)\tCtrl+X")},
};
// Rows with id 0 and no text carry no command; they separate the entries.
constexpr MenuItem kManage[] = {
    {ID_BROADCAST, QT_TRANSLATE_NOOP("Ombrel", "广播查询(&B)\tCtrl+B")},
    {0, nullptr},
    {ID_MODIFY_IP, QT_TRANSLATE_NOOP("Ombrel", "修改IP地址(&U)\tCtrl+Z")},
    {0, nullptr},
    {ID_MODIFY_MAC, QT_TRANSLATE_NOOP("Ombrel", "修改MAC地址(&M)\tCtrl+M")},
    {0, nullptr},
};
constexpr MenuItem kView[] = {
    {ID_VIEW_TOOLBAR, QT_TRANSLATE_NOOP("Ombrel", "工具栏(&T)")},
    {ID_VIEW_STATUS_BAR, QT_TRANSLATE_NOOP("Ombrel", "状态栏(&S)")},
};
constexpr MenuItem kHelp[] = {
    {ID_APP_ABOUT, QT_TRANSLATE_NOOP("Ombrel", "关于 Ombrel(&A)...")},
};
// Array order is the order on the bar. The letter after "&" is the Alt key choice, so it should
// stay unique among the titles, also in a translation.
constexpr MenuPopup kPopups[] = {
    {QT_TRANSLATE_NOOP("Ombrel", "文件(&F)"), kFile},
    {QT_TRANSLATE_NOOP("Ombrel", "管理操作(&E)"), kManage},
    {QT_TRANSLATE_NOOP("Ombrel", "查看(&V)"), kView},
    {QT_TRANSLATE_NOOP("Ombrel", "帮助(&H)"), kHelp},
};

}  // namespace

const MenuTemplate kMainMenu{IDR_MAINFRAME, kPopups};
