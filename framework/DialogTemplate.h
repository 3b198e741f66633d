#pragma once
// A dialog template as data: the dialog's size, caption, font and style, and
// its controls in tab order, with places and sizes in dialog units.

#include <span>

// Dialog styles.
enum : unsigned {
  DS_MODALFRAME = 1u << 0,     // the raised frame of a modal dialog
  WS_CAPTION = 1u << 1,        // a title bar; without it the dialog is a bare popup
  WS_SYSMENU = 1u << 2,        // the title bar's close box
  WS_EX_CLIENTEDGE = 1u << 3,  // a sunken edge around the client area
};

// Control styles.
enum : unsigned {
  WS_TABSTOP = 1u << 0,
  WS_DISABLED = 1u << 1,
  WS_BORDER = 1u << 2,
  WS_VSCROLL = 1u << 3,
  BS_DEFPUSHBUTTON = 1u << 4,
};

enum class DialogItemKind { PushButton, Edit, Static, GroupBox, ListBox, IPAddress, Icon };

inline constexpr int IDC_STATIC = -1;  // a control nobody addresses

struct DialogItem {
  int id;
  DialogItemKind kind;
  const char* text;  // UTF-8; null for none
  int x, y, cx, cy;  // dialog units from the client area's top-left corner
  unsigned style;
  const char* const* image = nullptr;  // XPM data of an icon item
};

struct DialogTemplate {
  int id;
  int cx, cy;  // client area in dialog units
  const char* caption;
  const char* fontFace;
  int fontPoints;
  unsigned style;
  std::span<const DialogItem> items;  // template order = tab order
};
