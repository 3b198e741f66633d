/*
 * Carries values between a dialog's fields and its edits, one pass in one direction. Each exchange
 * first prepares its control, which the pass remembers, so that a later refusal knows where to put
 * the focus. A refusal shows its message, then marks the pass failed, and the exchange functions
 * test that mark before they act.
 */
#include "framework/DataExchange.h"

#include <QCoreApplication>
#include <QLineEdit>

#include "framework/MsgBox.h"
#include "framework/NumberText.h"
#include "framework/Wnd.h"

CDataExchange::CDataExchange(CWnd* pDlgWnd, bool bSaveAndValidate)
    : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}

QWidget* CDataExchange::PrepareCtrl(int nIDC) {
  CWnd* item = m_pDlgWnd ? m_pDlgWnd->GetDlgItem(nIDC) : nullptr;
  m_lastControl = item ? item->GetSafeHwnd() : nullptr;
  m_bEditLastControl = false;
  return m_lastControl;
}

QWidget* CDataExchange::PrepareEditCtrl(int nIDC) {
  QWidget* control = PrepareCtrl(nIDC);
  // Set after PrepareCtrl, which clears the flag.
  m_bEditLastControl = true;
  return control;
}

void CDataExchange::Fail() {
  m_failed = true;
  // The pass counts as failed even when there is no control to focus.
  if (!m_lastControl) return;
  m_lastControl->setFocus(Qt::OtherFocusReason);
  if (auto* edit = qobject_cast<QLineEdit*>(m_lastControl); edit && m_bEditLastControl) edit->selectAll();
}

QString AfxMsgParseUInt() { return QCoreApplication::translate("CDataExchange", "“请填入一个正整数。”"); }
QString AfxMsgParseByte() { return AfxMsgRange(0, 255); }
QString AfxMsgRange(std::uint32_t minVal, std::uint32_t maxVal) {
  return QCoreApplication::translate("CDataExchange", "“请填入一个在%1和%2之间的整数。”").arg(minVal).arg(maxVal);
}

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl) {
  // DoDataExchange runs on every pass, so a member that already has its control is left alone.
  if (pDX->Failed() || rControl.GetSafeHwnd()) return;
  if (QWidget* control = pDX->PrepareCtrl(nIDC)) rControl.Attach(control);
}

namespace {
// The edit's text in the way back, or null when the control is missing.
QLineEdit* ExchangeEdit(CDataExchange* pDX, int nIDC) {
  if (pDX->Failed()) return nullptr;
  // Also null when the control is no line edit; the exchange then does nothing and does not fail.
  return qobject_cast<QLineEdit*>(pDX->PrepareEditCtrl(nIDC));
}

void Refuse(CDataExchange* pDX, const QString& message) {
  AfxMessageBox(message);
  pDX->Fail();
}

std::optional<std::uint32_t> ParseEdit(const QLineEdit* edit) {
  const QString text = edit->text();
  return AfxParseUnsignedText(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                                  static_cast<std::size_t>(text.size())));
}
}  // namespace

namespace {
// Field to control: "%u". Control to field: the number rules, then `maxValue`;
// a refusal shows `message` and leaves the field alone.
template <typename Field>
void ExchangeUnsigned(CDataExchange* pDX, int nIDC, Field& value, std::uint32_t maxValue, const QString& message) {
  QLineEdit* edit = ExchangeEdit(pDX, nIDC);
  if (!edit) return;
  if (!pDX->m_bSaveAndValidate) {
    edit->setText(QString::number(value));
    return;
  }
  const auto parsed = ParseEdit(edit);
  // The limit is tested before the narrowing cast: 256 for a byte field is refused instead of
  // being stored as 0.
  if (!parsed || *parsed > maxValue) return Refuse(pDX, message);
  value = static_cast<Field>(*parsed);
}
}  // namespace

void DDX_Text(CDataExchange* pDX, int nIDC, std::uint32_t& value) {
  ExchangeUnsigned(pDX, nIDC, value, 0xFFFFFFFFu, AfxMsgParseUInt());
}

void DDX_Text(CDataExchange* pDX, int nIDC, std::uint8_t& value) {
  ExchangeUnsigned(pDX, nIDC, value, 0xFFu, AfxMsgParseByte());
}

void DDV_MinMaxUInt(CDataExchange* pDX, std::uint32_t value, std::uint32_t minVal, std::uint32_t maxVal) {
  // Call this right after the DDX_Text of the same value: a refusal focuses whichever control was
  // prepared last. The field already holds the refused value by then.
  if (pDX->Failed() || !pDX->m_bSaveAndValidate) return;
  if (value < minVal || value > maxVal) Refuse(pDX, AfxMsgRange(minVal, maxVal));
}
