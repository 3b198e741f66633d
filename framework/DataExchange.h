#pragma once
// Dialog data exchange: moves values between member fields and controls in
// either direction and, on the way back, refuses bad text with the
// framework's messages. After a refusal the exchange stops: every later
// exchange call of the same pass does nothing.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>

class CWnd;

class CDataExchange {
 public:
  CDataExchange(CWnd* pDlgWnd, bool bSaveAndValidate);

  const bool m_bSaveAndValidate;  // true: from the controls to the fields
  CWnd* const m_pDlgWnd;

  QWidget* PrepareCtrl(int nIDC);
  QWidget* PrepareEditCtrl(int nIDC);
  // Marks the pass failed and puts the focus on the last prepared control, an
  // edit's whole text selected.
  void Fail();
  bool Failed() const { return m_failed; }

 private:
  QPointer<QWidget> m_lastControl;
  bool m_bEditLastControl = false;
  bool m_failed = false;
};

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl);
// Unsigned decimal text; refuses with AfxMsgParseUInt().
void DDX_Text(CDataExchange* pDX, int nIDC, std::uint32_t& value);
// Unsigned decimal text 0 to 255; refuses with AfxMsgParseByte().
void DDX_Text(CDataExchange* pDX, int nIDC, std::uint8_t& value);
// On the way back: a value outside minVal..maxVal refuses the last control.
void DDV_MinMaxUInt(CDataExchange* pDX, std::uint32_t value, std::uint32_t minVal, std::uint32_t maxVal);

QString AfxMsgParseUInt();
QString AfxMsgParseByte();
QString AfxMsgRange(std::uint32_t minVal, std::uint32_t maxVal);
