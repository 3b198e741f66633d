/*
 * Builds an IPv4 entry from four line edits with dots between them and lets them behave as a
 * single control. Every field's keys pass through the frame's event filter first, which handles
 * moves across field borders and leaves the rest to the line edit. Typed text then reaches
 * OnEdited, which caps the value and moves on from a full field. CIPAddressCtrl is a thin wrapper
 * that looks up the widget on each call and does nothing when there is none.
 */
#include "framework/IPAddressCtrl.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>

namespace {
constexpr int kFieldDigits = 3;
constexpr int kFieldMax = 255;
}  // namespace

AfxIPAddressEdit::AfxIPAddressEdit(QWidget* parent) : QFrame(parent) {
  setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
  setBackgroundRole(QPalette::Base);
  setAutoFillBackground(true);
  // One validator serves all fields. It also admits 256 to 999 and the empty text; OnEdited brings
  // the large values down.
  auto* validator = new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,3}")), this);
  for (std::size_t i = 0; i < m_fields.size(); ++i) {
    auto* field = new QLineEdit(this);
    field->setFrame(false);
    field->setAlignment(Qt::AlignCenter);
    field->setMaxLength(kFieldDigits);
    field->setValidator(validator);
    // The control is one tab stop: Tab enters at the first field, "." and the
    // arrows move between the fields.
    field->setFocusPolicy(i == 0 ? Qt::StrongFocus : Qt::ClickFocus);
    field->installEventFilter(this);
    // textEdited reports only the user's edits, not setText, so SetAddress moves no focus and the
    // cap in OnEdited does not call itself.
    connect(field, &QLineEdit::textEdited, this, [this, i] { OnEdited(static_cast<int>(i)); });
    m_fields[i] = field;
  }
  for (auto& dot : m_dots) {
    dot = new QLabel(QStringLiteral("."), this);
    dot->setAlignment(Qt::AlignCenter);
  }
  setFocusProxy(m_fields[0]);
}

void AfxIPAddressEdit::SetTabStop(bool on) { m_fields[0]->setFocusPolicy(on ? Qt::StrongFocus : Qt::ClickFocus); }

void AfxIPAddressEdit::SetFieldNames(const QString& name) {
  setAccessibleName(name);
  for (std::size_t i = 0; i < m_fields.size(); ++i) {
    m_fields[i]->setAccessibleName(QStringLiteral("%1 %2").arg(name).arg(i + 1));
  }
}

void AfxIPAddressEdit::SetAddress(const std::array<std::uint8_t, 4>& bytes) {
  for (std::size_t i = 0; i < m_fields.size(); ++i) m_fields[i]->setText(QString::number(bytes[i]));
}

// Fields "10", "", "0", "7" give the bytes 10, 0, 0, 7 and the answer 3: a typed 0 counts as
// filled, an empty field does not. Only an answer of 4 means a complete address.
int AfxIPAddressEdit::GetAddress(std::array<std::uint8_t, 4>& bytes) const {
  int filled = 0;
  for (std::size_t i = 0; i < m_fields.size(); ++i) {
    const QString text = m_fields[i]->text();
    bytes[i] = text.isEmpty() ? 0 : static_cast<std::uint8_t>(std::min(text.toInt(), kFieldMax));
    filled += text.isEmpty() ? 0 : 1;
  }
  return filled;
}

int AfxIPAddressEdit::IndexOf(const QObject* field) const {
  for (std::size_t i = 0; i < m_fields.size(); ++i) {
    if (m_fields[i] == field) return static_cast<int>(i);
  }
  return -1;
}

// An index off either end does nothing, so callers may pass index + 1 from the last field.
// Arriving with toEnd puts the cursor behind the last digit; otherwise the text is selected and
// the next digit replaces it.
void AfxIPAddressEdit::MoveTo(int index, bool toEnd) {
  if (index < 0 || index >= static_cast<int>(m_fields.size())) return;
  QLineEdit* field = m_fields[static_cast<std::size_t>(index)];
  field->setFocus(Qt::OtherFocusReason);
  if (toEnd) {
    field->deselect();
    field->end(false);
  } else {
    field->selectAll();
  }
}

void AfxIPAddressEdit::OnEdited(int index) {
  QLineEdit* field = m_fields[static_cast<std::size_t>(index)];
  // Typing "300" leaves "255". setText puts the cursor at the end, so the test below still sees a
  // full field and moves on.
  if (field->text().toInt() > kFieldMax) field->setText(QString::number(kFieldMax));
  // The cursor test keeps corrections in place: a 2 typed in front of "15" makes "215" with the
  // cursor at 1, and the focus stays.
  if (field->text().size() == kFieldDigits && field->cursorPosition() == kFieldDigits) MoveTo(index + 1, false);
}

bool AfxIPAddressEdit::eventFilter(QObject* watched, QEvent* event) {
  const int index = IndexOf(watched);
  if (index < 0 || event->type() != QEvent::KeyPress) return QFrame::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  QLineEdit* field = m_fields[static_cast<std::size_t>(index)];
  // A selection rules out both borders, so Backspace on selected text deletes it and an arrow
  // first drops the selection.
  const bool atStart = field->cursorPosition() == 0 && !field->hasSelectedText();
  const bool atEnd = field->cursorPosition() == field->text().size() && !field->hasSelectedText();
  switch (key->key()) {
    case Qt::Key_Period:
      // A dot right after a full field has moved on is the one the operator meant: no second move.
      if (!field->text().isEmpty()) MoveTo(index + 1, false);
      return true;
    case Qt::Key_Left:
      if (!atStart || index == 0) return false;
      MoveTo(index - 1, true);
      return true;
    // Crossing the border deletes nothing yet; the next Backspace removes the last digit of the
    // field before.
    case Qt::Key_Backspace:
      if (!atStart || index == 0) return false;
      MoveTo(index - 1, true);
      return true;
    case Qt::Key_Right:
      if (!atEnd || index == 3) return false;
      // MoveTo is not used here because it would select the text or go to its end; the cursor has
      // to land before the first digit.
      m_fields[static_cast<std::size_t>(index + 1)]->setFocus(Qt::OtherFocusReason);
      m_fields[static_cast<std::size_t>(index + 1)]->home(false);
      return true;
    case Qt::Key_Backtab:
      // The later fields are no tab stops of their own; step back from the control as a whole.
      if (index == 0) return false;
      m_fields[0]->setFocus(Qt::OtherFocusReason);
      // The resent key passes through this filter again, now with index 0, and is let through, so
      // Qt moves the focus out of the control.
      QCoreApplication::sendEvent(m_fields[0], event);
      return true;
    default:
      return false;
  }
}

void AfxIPAddressEdit::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  const QRect inner = contentsRect();
  const int dotWidth = fontMetrics().horizontalAdvance(QLatin1Char('.')) + 2;
  // An inner width of 200 with dots of 5 gives (200 - 15) / 4 = 46 per field; the odd pixel stays
  // free at the right. A control too narrow for its dots gets fields of width 0, not a negative
  // one.
  const int fieldWidth = std::max(0, (inner.width() - 3 * dotWidth) / 4);
  int x = inner.left();
  for (std::size_t i = 0; i < m_fields.size(); ++i) {
    m_fields[i]->setGeometry(x, inner.top(), fieldWidth, inner.height());
    x += fieldWidth;
    if (i < m_dots.size()) {
      m_dots[i]->setGeometry(x, inner.top(), dotWidth, inner.height());
      x += dotWidth;
    }
  }
}

AfxIPAddressEdit* CIPAddressCtrl::Edit() const { return dynamic_cast<AfxIPAddressEdit*>(GetSafeHwnd()); }

void CIPAddressCtrl::SetAddress(std::uint8_t nField0, std::uint8_t nField1, std::uint8_t nField2,
                                std::uint8_t nField3) {
  if (AfxIPAddressEdit* edit = Edit()) edit->SetAddress({nField0, nField1, nField2, nField3});
}

// Without a widget all four outputs are set to 0 and the answer is 0, the same as for an empty
// control.
int CIPAddressCtrl::GetAddress(std::uint8_t& nField0, std::uint8_t& nField1, std::uint8_t& nField2,
                               std::uint8_t& nField3) const {
  std::array<std::uint8_t, 4> bytes{};
  const AfxIPAddressEdit* edit = Edit();
  const int filled = edit ? edit->GetAddress(bytes) : 0;
  nField0 = bytes[0];
  nField1 = bytes[1];
  nField2 = bytes[2];
  nField3 = bytes[3];
  return filled;
}

void CIPAddressCtrl::SetFieldFocus(int nField) {
  AfxIPAddressEdit* edit = Edit();
  if (!edit || nField < 0 || nField > 3) return;
  edit->Field(nField)->setFocus(Qt::OtherFocusReason);
  edit->Field(nField)->selectAll();
}
