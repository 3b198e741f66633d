#pragma once
// Resources as data: menus, accelerator tables, toolbars, the string table,
// icons and the version, in the shapes the framework builds windows from.
// The program hands its set over once at start-up (AfxWinMain); lookups go by id.

#include <QIcon>
#include <QString>
#include <cstdint>
#include <span>

#include "framework/StdIds.h"

struct MenuItem {
  UINT id;           // 0 with a null text: a separator
  const char* text;  // "&" marks the mnemonic; a tab precedes a key label that binds nothing
};

struct MenuPopup {
  const char* text;
  std::span<const MenuItem> items;
};

struct MenuTemplate {
  UINT id;
  std::span<const MenuPopup> popups;
};

// Accelerator flags and the virtual keys the tables name (letters and digits by their character).
enum AccelFlag : unsigned { FVIRTKEY = 0x01, FSHIFT = 0x04, FCONTROL = 0x08, FALT = 0x10 };
enum VirtualKey : unsigned { VK_BACK = 0x08, VK_INSERT = 0x2D, VK_DELETE = 0x2E, VK_F5 = 0x74, VK_F6 = 0x75 };

struct AccelEntry {
  unsigned flags;
  unsigned key;
  UINT command;
};

struct AccelTable {
  UINT id;
  std::span<const AccelEntry> entries;
};

struct ToolBarTemplate {
  UINT id;
  int buttonWidth;  // of one image in the strip
  int buttonHeight;
  std::span<const UINT> buttons;  // command ids, left to right; 0 is a separator
  const char* const* image;       // XPM strip with the images side by side
};

struct StringEntry {
  UINT id;
  const char* text;
};

struct IconTemplate {
  UINT id;
  std::span<const char* const* const> images;  // XPM, one per size
};

struct VersionInfo {
  std::uint16_t fileVersion[4];
  std::uint16_t productVersion[4];
};

// The program's texts as written and where their translations lie.
struct TranslationSet {
  const char* context;                   // of every resource text in the translation tables
  const char* sourceLanguage;            // the texts' own, e.g. "zh_CN"
  std::span<const char* const> languages;  // translated into, e.g. "en"
  const char* otherLanguage;             // for a user who asks for none of them (C and POSIX keep the source)
  const char* files;                     // path of a table but its language and ".qm", e.g. ":/i18n/app_"
};

struct ResourceSet {
  std::span<const MenuTemplate> menus;
  std::span<const AccelTable> accelerators;
  std::span<const ToolBarTemplate> toolbars;
  std::span<const StringEntry> strings;
  std::span<const IconTemplate> icons;
  VersionInfo version;
  TranslationSet translations;
};

void AfxSetResources(const ResourceSet* resources);
const ResourceSet* AfxGetResources();

const MenuTemplate* AfxFindMenu(UINT id);
const AccelTable* AfxFindAccelerators(UINT id);
const ToolBarTemplate* AfxFindToolBar(UINT id);
// A resource text as the windows show it: translated into the interface's
// language where a translation is installed, else exactly as written.
QString AfxResourceText(const char* text);
// False when the table has no string of that id; `text` is then left alone.
bool AfxLoadString(UINT id, QString& text);
QString AfxLoadString(UINT id);  // empty when absent
QIcon AfxLoadIcon(UINT id);      // null when absent

// The part of a string-table entry before its first newline: a command's
// status-bar prompt; the part after it is the command's tooltip.
QString AfxPromptOf(const QString& entry);
QString AfxTipOf(const QString& entry);
