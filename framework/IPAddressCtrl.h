#pragma once
// The four-field IPv4 address entry: each field takes 0 to 255; "." or a full
// field moves on to the next one; an empty field reads as 0.

#include <QFrame>
#include <array>
#include <cstdint>

#include "framework/Wnd.h"

class QLabel;
class QLineEdit;

class AfxIPAddressEdit : public QFrame {
 public:
  explicit AfxIPAddressEdit(QWidget* parent);

  void SetAddress(const std::array<std::uint8_t, 4>& bytes);
  // Answers how many fields hold a number; the empty ones read as 0.
  int GetAddress(std::array<std::uint8_t, 4>& bytes) const;
  QLineEdit* Field(int i) const { return m_fields[static_cast<std::size_t>(i)]; }
  void SetTabStop(bool on);
  void SetFieldNames(const QString& name);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  int IndexOf(const QObject* field) const;
  void MoveTo(int index, bool toEnd);
  void OnEdited(int index);

  std::array<QLineEdit*, 4> m_fields{};
  std::array<QLabel*, 3> m_dots{};
};

class CIPAddressCtrl : public CWnd {
 public:
  void SetAddress(std::uint8_t nField0, std::uint8_t nField1, std::uint8_t nField2, std::uint8_t nField3);
  int GetAddress(std::uint8_t& nField0, std::uint8_t& nField1, std::uint8_t& nField2, std::uint8_t& nField3) const;
  // The keyboard focus to field 0 to 3, its whole text selected.
  void SetFieldFocus(int nField);

 private:
  AfxIPAddressEdit* Edit() const;
};
