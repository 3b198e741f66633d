#pragma once
// The drawing attributes a control-colour handler may set for one control.

#include <QColor>
#include <cstdint>
#include <optional>

using COLORREF = std::uint32_t;
constexpr COLORREF RGB(int r, int g, int b) {
  return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
inline QColor AfxColorOf(COLORREF c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

enum : int { TRANSPARENT = 1, OPAQUE = 2 };

class CDC {
 public:
  COLORREF SetTextColor(COLORREF color);  // answers the previous colour
  int SetBkMode(int mode);                // answers the previous mode

  std::optional<COLORREF> TextColor() const { return m_textColor; }
  int BkMode() const { return m_bkMode; }

 private:
  std::optional<COLORREF> m_textColor;  // none: the control keeps its own
  int m_bkMode = OPAQUE;
};
