#include "res/ShellResources.h"

#include <QtGlobal>

#include "res/Resource.h"

namespace {

// A command's entry is its status-bar prompt, then after a newline its tooltip.
constexpr StringEntry kEntries[] = {
    {IDR_MAINFRAME, "Ombrel\n\nOmbrel\n\n\nOmbrel.Document\nOmbrel Document"},
    {ID_BROADCAST, QT_TRANSLATE_NOOP("Ombrel", "发送广播消息")},
    {ID_EXIT, QT_TRANSLATE_NOOP("Ombrel", "退出程序")},
    {AFX_IDS_APP_TITLE, "Ombrel"},
    {AFX_IDS_IDLEMESSAGE, QT_TRANSLATE_NOOP("Ombrel", "就绪")},
    {IDS_QUERY_UNSENT, QT_TRANSLATE_NOOP("Ombrel", "查询未能发出：%1")},
    {ID_APP_ABOUT, QT_TRANSLATE_NOOP("Ombrel", "显示程序信息，版本号和版权\n关于")},
    {ID_INDICATOR_CAPS, QT_TRANSLATE_NOOP("Ombrel", "大写")},
    {ID_INDICATOR_NUM, QT_TRANSLATE_NOOP("Ombrel", "数字")},
    {ID_INDICATOR_SCRL, QT_TRANSLATE_NOOP("Ombrel", "滚动")},
    {ID_VIEW_TOOLBAR, QT_TRANSLATE_NOOP("Ombrel", "显示或隐藏工具栏\n显隐工具栏")},
    {ID_VIEW_STATUS_BAR, QT_TRANSLATE_NOOP("Ombrel", "显示或隐藏状态栏\n显隐状态栏")},
};

}  // namespace

// The span only views the array, which lasts as long as the program.
const std::span<const StringEntry> kStringTable{kEntries};
