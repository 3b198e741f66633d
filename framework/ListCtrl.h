#pragma once
// The report-style list control: columns with headings, items with subitem
// texts, colours, extended styles, hit test and selection mark. Items live in a
// double-ended queue, so an insert at the top costs the same however long the list.

#include <QPoint>
#include <QRect>
#include <QString>
#include <span>
#include <string_view>

#include "framework/DC.h"
#include "framework/Styles.h"
#include "framework/Wnd.h"

class AfxListView;
class AfxListModel;

// Extended list styles.
inline constexpr unsigned LVS_EX_GRIDLINES = 0x01;
inline constexpr unsigned LVS_EX_HEADERDRAGDROP = 0x10;  // columns reorder by dragging their headings
inline constexpr unsigned LVS_EX_FULLROWSELECT = 0x20;

inline constexpr int LVCFMT_LEFT = 0;

// Hit-test flags. A point on an item's row hits it whole (icon, label and state icon) under full-row selection.
inline constexpr unsigned LVHT_NOWHERE = 0x01;
inline constexpr unsigned LVHT_ONITEMICON = 0x02;
inline constexpr unsigned LVHT_ONITEMLABEL = 0x04;
inline constexpr unsigned LVHT_ONITEMSTATEICON = 0x08;
inline constexpr unsigned LVHT_ONITEM = LVHT_ONITEMICON | LVHT_ONITEMLABEL | LVHT_ONITEMSTATEICON;
inline constexpr unsigned LVHT_BELOW = 0x10;
inline constexpr unsigned LVHT_TORIGHT = 0x20;
inline constexpr unsigned LVHT_TOLEFT = 0x40;
inline constexpr unsigned LVHT_ABOVE = 0x80;

// Key and button state of a mouse message.
inline constexpr unsigned MK_LBUTTON = 0x01;
inline constexpr unsigned MK_RBUTTON = 0x02;
inline constexpr unsigned MK_SHIFT = 0x04;
inline constexpr unsigned MK_CONTROL = 0x08;
inline constexpr unsigned MK_MBUTTON = 0x10;

class CListCtrl : public CWnd {
 public:
  CListCtrl();
  ~CListCtrl() override;

  // Only the report form is made; false without LVS_REPORT or without a parent window.
  bool Create(unsigned style, const QRect& rect, CWnd* pParentWnd, int nID);

  bool SetBkColor(COLORREF color);      // the area without items
  bool SetTextBkColor(COLORREF color);  // behind the items' texts
  bool SetTextColor(COLORREF color);
  unsigned SetExtendedStyle(unsigned styles);  // answers the previous styles
  unsigned GetExtendedStyle() const { return m_extendedStyle; }

  int InsertColumn(int nCol, const QString& heading, int nFormat = LVCFMT_LEFT, int nWidth = -1);
  bool SetColumnWidth(int nCol, int cx);
  int GetColumnWidth(int nCol) const;
  int GetColumnCount() const;
  // The width `text` takes in the list's headings, without the section's margins.
  int GetStringWidth(const QString& text) const;

  int GetItemCount() const;
  // Answers the new item's index, -1 on failure.
  int InsertItem(int nItem, const QString& text);
  // One item and all its subitem texts (texts[0] is the item's own) in one step.
  int InsertItem(int nItem, std::span<const QString> texts);
  // The same from UTF-8 texts, which the list keeps as they are.
  int InsertItem(int nItem, std::span<const std::string_view> texts);
  bool SetItemText(int nItem, int nSubItem, const QString& text);
  QString GetItemText(int nItem, int nSubItem) const;
  bool DeleteAllItems();

  // `point` in the list's client coordinates (the area below the headings).
  // The item the screen shows there: while rows inserted above it wait for
  // their paint, the item they have since moved down; between
  // a clear and its paint, none (-1, LVHT_NOWHERE): the screen shows rows
  // the list no longer holds.
  int HitTest(QPoint point, unsigned* pFlags = nullptr) const;
  int GetSelectionMark() const { return m_selectionMark; }

  // The shown columns (wider than 0) in their order on screen as tab-separated
  // lines: the headings, then the selected items, or every item when none is
  // selected. A tab or line break inside a text becomes a space, so each item
  // stays one line with its texts under their headings.
  QString GetItemsAsText() const;
  int SetSelectionMark(int nIndex);  // answers the previous mark

 protected:
  // Mouse messages, in client coordinates. An override runs before the list's
  // own handling, which the base gives the message as it came.
  virtual void OnLButtonDblClk(unsigned nFlags, QPoint point);
  virtual void OnRButtonDown(unsigned nFlags, QPoint point);
  // The tip shown while the pointer rests on item `nItem`; none when empty.
  virtual QString OnGetInfoTip(int nItem) const;

 private:
  friend class AfxListView;
  // Both show the view the rows held back during hand-overs first (see ListCtrl.cpp).
  AfxListView* View() const;
  AfxListModel* Model() const;
  AfxListModel* ModelAsIs() const;  // without showing held rows first
  bool SetPaletteColor(int role, COLORREF color);  // role: a QPalette::ColorRole

  unsigned m_extendedStyle = 0;
  int m_selectionMark = -1;
};
