#include "res/ShellResources.h"

#include "res/Resource.h"

namespace {

// A command's entry is its status-bar prompt, then after a newline its tooltip.
constexpr StringEntry kEntries[] = {
    {IDR_MAINFRAME, "Ombrel\n\nOmbrel\n\n\nOmbrel.Document\nOmbrel Document"},
    {ID_BROADCAST, "发送广播消息"},
    {ID_EXIT, "退出程序"},
    {AFX_IDS_APP_TITLE, "Ombrel"},
    {AFX_IDS_IDLEMESSAGE, "就绪"},
    {ID_APP_ABOUT, "显示程序信息，版本号和版权\n关于"},
    {ID_INDICATOR_CAPS, "大写"},
    {ID_INDICATOR_NUM, "数字"},
    {ID_INDICATOR_SCRL, "滚动"},
    {ID_VIEW_TOOLBAR, "显示或隐藏工具栏\n显隐工具栏"},
    {ID_VIEW_STATUS_BAR, "显示或隐藏状态栏\n显隐状态栏"},
};

}  // namespace

const std::span<const StringEntry> kStringTable{kEntries};
