#pragma once
// A status bar: the message pane, which takes the free width and shows the
// prompts, and indicator panes that show their string while their state is on
// (the lock keys) and are blank otherwise.

#include <QLabel>
#include <QPointer>
#include <QString>
#include <vector>

#include "framework/ControlBar.h"
#include "framework/StdIds.h"
#include "framework/Styles.h"

class CStatusBar : public CControlBar {
 public:
  bool Create(CWnd* pParentWnd, unsigned dwStyle = WS_CHILD | WS_VISIBLE | CBRS_BOTTOM,
              unsigned nID = AFX_IDW_STATUS_BAR);
  // One pane per id: ID_SEPARATOR is the message pane; any other id is an
  // indicator whose text is the string of that id. False when a string is missing.
  bool SetIndicators(const unsigned* lpIDArray, int nIDCount);

  int GetCount() const { return static_cast<int>(m_panes.size()); }
  unsigned GetItemID(int nIndex) const;
  bool SetPaneText(int nIndex, const QString& text);
  QString GetPaneText(int nIndex) const;
  // Shows the indicators' current states; also run on each lock key's press
  // and release and when the frame becomes the active window.
  void UpdateIndicators();

 private:
  struct Pane {
    unsigned id;
    QString text;  // the indicator's string
    QPointer<QLabel> label;
  };
  std::vector<Pane> m_panes;
};
