/*
 * Each setter stores a drawing attribute and answers the previous one, black standing for an unset
 * text colour.
 */
#include "framework/DC.h"

COLORREF CDC::SetTextColor(COLORREF color) {
  const COLORREF previous = m_textColor.value_or(RGB(0, 0, 0));
  m_textColor = color;
  return previous;
}

int CDC::SetBkMode(int mode) {
  const int previous = m_bkMode;
  m_bkMode = mode;
  return previous;
}
