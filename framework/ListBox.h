#pragma once
// List boxes. The entry at the top of the view (the top index) is the state
// that counts: the scroll bar moves it one entry per step and the keyboard
// steps through the entries from the one in view. With an item height above
// the box's height, exactly one entry is in view and the list reads as a
// spin box whose value is its top index.

#include <QListWidget>
#include <QString>

#include "framework/Wnd.h"

class AfxListBoxView : public QListWidget {
 public:
  explicit AfxListBoxView(QWidget* parent);

  int InsertString(int index, const QString& text);  // -1 appends
  void SetItemHeight(int height);
  int ItemHeight() const { return m_itemHeight; }
  int TopIndex() const { return m_topIndex; }
  void SetTopIndex(int index);
  int VisibleCount() const;  // whole entries in view, at least one

 protected:
  void updateGeometries() override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void ApplyTopIndex();

  int m_itemHeight;
  int m_topIndex = 0;
  bool m_settingRange = false;
};

class CListBox : public CWnd {
 public:
  int InsertString(int nIndex, const QString& text);  // answers the position, or -1
  int SetItemHeight(int nIndex, int cyItemHeight);    // every entry takes the height
  int GetTopIndex() const;
  int SetTopIndex(int nIndex);  // 0, or -1 for a position that does not exist
  int GetText(int nIndex, QString& text) const;  // answers the length, or -1

 private:
  AfxListBoxView* View() const;
};
