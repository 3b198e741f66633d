#include "ui/OmbrelView.h"

#include <QClipboard>
#include <QGuiApplication>
#include <algorithm>

#include "framework/Document.h"
#include "framework/StdIds.h"
#include "framework/Translation.h"
#include "table/DeviceTable.h"
#include "ui/MsgListCtrl.h"
#include "ui/ShownText.h"

IMPLEMENT_DYNCREATE(COmbrelView, CView)

namespace {

constexpr int kListId = 1;
constexpr COLORREF kListColour = RGB(177, 151, 240);
constexpr int kInitialColumnWidth = 100;
constexpr int kHeadingMargins = 16;  // a heading section's margins on both sides, with room to spare

ombrel::DeviceTable* g_table = nullptr;
CMsgListCtrl* g_list = nullptr;

}  // namespace

BEGIN_MESSAGE_MAP(COmbrelView, CView)
ON_COMMAND(ID_EDIT_COPY, OnEditCopy)
END_MESSAGE_MAP()

void COmbrelView::SetDeviceList(ombrel::DeviceTable* table, CMsgListCtrl* list) {
  g_table = table;
  g_list = list;
}

void COmbrelView::OnInitialUpdate() {
  CView::OnInitialUpdate();
  // Made once: a later initial update (a new or opened document) keeps the list as it is.
  if (!g_list || !g_table || g_list->GetSafeHwnd()) return;
  QRect rect;
  GetClientRect(&rect);
  if (!g_list->Create(WS_CHILD | WS_VISIBLE | WS_BORDER | LVS_REPORT, rect, this, kListId)) return;
  g_list->SetBkColor(kListColour);
  g_list->SetTextBkColor(kListColour);
  g_list->SetTextColor(RGB(0, 0, 0));
  g_list->SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_HEADERDRAGDROP | LVS_EX_FULLROWSELECT);
  for (int c = 0; c < ombrel::kColumnCount; ++c) {
    g_list->InsertColumn(c, ShownText(ombrel::kColumns[c].heading), LVCFMT_LEFT, kInitialColumnWidth);
  }
  for (int c = 0; c < ombrel::kColumnCount; ++c) {
    int width = ombrel::kColumns[c].width;
    // The widths were made for the Chinese headings; a longer translation gets room to show whole.
    if (width > 0 && AfxTextsTranslated())
      width = std::max(width, g_list->GetStringWidth(ShownText(ombrel::kColumns[c].heading)) + kHeadingMargins);
    if (width != kInitialColumnWidth) g_list->SetColumnWidth(c, width);
  }
  g_table->AttachListener(g_list);
}

void COmbrelView::OnDraw(CDC*) { ASSERT_VALID(GetDocument()); }

void COmbrelView::OnSize(unsigned nType, int cx, int cy) {
  CView::OnSize(nType, cx, cy);
  // A resize can arrive before OnInitialUpdate has made the list's window.
  if (!g_list || !g_list->GetSafeHwnd()) return;
  QRect rect;
  GetClientRect(&rect);
  g_list->SetWindowPos(&CWnd::wndTop, 0, 0, rect.width(), rect.height(), SWP_SHOWWINDOW);
}

void COmbrelView::OnEditCopy() {
  // A commissioning record for a spreadsheet or a report: the rows as the window shows them.
  if (g_list && g_list->GetSafeHwnd()) QGuiApplication::clipboard()->setText(g_list->GetItemsAsText());
}
