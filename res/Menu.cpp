#include "res/ShellResources.h"

#include "res/Resource.h"

namespace {

// The key names after the tabs are labels only; the accelerator table decides what keys do.
constexpr MenuItem kFile[] = {
    {ID_EXIT, "退出(&T)\tCtrl+X"},
};
constexpr MenuItem kManage[] = {
    {ID_BROADCAST, "广播查询(&B)\tCtrl+B"},
    {0, nullptr},
    {ID_MODIFY_IP, "修改IP地址(&U)\tCtrl+Z"},
    {0, nullptr},
    {ID_MODIFY_MAC, "修改MAC地址(&M)\tCtrl+M"},
    {0, nullptr},
};
constexpr MenuItem kView[] = {
    {ID_VIEW_TOOLBAR, "工具栏(&T)"},
    {ID_VIEW_STATUS_BAR, "状态栏(&S)"},
};
constexpr MenuItem kHelp[] = {
    {ID_APP_ABOUT, "关于 Ombrel(&A)..."},
};
constexpr MenuPopup kPopups[] = {
    {"文件(&F)", kFile},
    {"管理操作(&E)", kManage},
    {"查看(&V)", kView},
    {"帮助(&H)", kHelp},
};

}  // namespace

const MenuTemplate kMainMenu{IDR_MAINFRAME, kPopups};
