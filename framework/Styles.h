#pragma once
// Window styles of the frame's own windows (views, bars, lists). Their bits lie
// above the dialog control styles of DialogTemplate.h, so both combine.

#include "framework/DialogTemplate.h"

inline constexpr unsigned WS_CHILD = 1u << 8;
inline constexpr unsigned WS_VISIBLE = 1u << 9;

// List control: the report (details) form.
inline constexpr unsigned LVS_REPORT = 1u << 10;

// Toolbar control style.
inline constexpr unsigned TBSTYLE_FLAT = 1u << 11;

// Control bars.
inline constexpr unsigned CBRS_ALIGN_LEFT = 1u << 12;
inline constexpr unsigned CBRS_ALIGN_TOP = 1u << 13;
inline constexpr unsigned CBRS_ALIGN_RIGHT = 1u << 14;
inline constexpr unsigned CBRS_ALIGN_BOTTOM = 1u << 15;
inline constexpr unsigned CBRS_ALIGN_ANY = CBRS_ALIGN_LEFT | CBRS_ALIGN_TOP | CBRS_ALIGN_RIGHT | CBRS_ALIGN_BOTTOM;
inline constexpr unsigned CBRS_TOP = CBRS_ALIGN_TOP;
inline constexpr unsigned CBRS_BOTTOM = CBRS_ALIGN_BOTTOM;
inline constexpr unsigned CBRS_GRIPPER = 1u << 16;       // a handle to drag the bar by
inline constexpr unsigned CBRS_TOOLTIPS = 1u << 17;      // buttons show the tooltip part of their string
inline constexpr unsigned CBRS_FLYBY = 1u << 18;         // the status bar shows a button's prompt on hover
inline constexpr unsigned CBRS_SIZE_DYNAMIC = 1u << 19;  // a floating bar can be reshaped

// SetWindowPos.
inline constexpr unsigned SWP_NOSIZE = 1u << 0;
inline constexpr unsigned SWP_NOMOVE = 1u << 1;
inline constexpr unsigned SWP_NOZORDER = 1u << 2;
inline constexpr unsigned SWP_SHOWWINDOW = 1u << 6;

// Frame windows.
inline constexpr unsigned WS_OVERLAPPEDWINDOW = 1u << 20;  // caption, system menu, sizing border, minimise and maximise
inline constexpr unsigned FWS_ADDTOTITLE = 1u << 21;       // the document's title goes into the caption
inline constexpr unsigned FWS_PREFIXTITLE = 1u << 22;      // ... before the frame's own title

// Creation parameters a PreCreateWindow override may change.
struct CREATESTRUCT {
  unsigned style;
  int x, y, cx, cy;  // cx or cy 0: the framework's default size
};
using LPCREATESTRUCT = CREATESTRUCT*;
