#pragma once
// The application shell's resources: menu, accelerators and icon
// IDR_MAINFRAME, toolbar IDR_TOOLBAR, the string table, the About box
// (IDD_ABOUTBOX) and the version.

#include <span>

#include "framework/DialogTemplate.h"
#include "framework/Resources.h"

extern const MenuTemplate kMainMenu;
extern const AccelTable kMainAccelerators;
extern const ToolBarTemplate kMainToolBar;
extern const IconTemplate kMainIcon;
extern const char* const kIcon32[];  // XPM
extern const DialogTemplate kAboutTemplate;
extern const std::span<const StringEntry> kStringTable;
extern const VersionInfo kVersion;

// The translation context of the program's own texts: the resources', those
// of the layers below the windows and the windows' own. The translation tools
// read it as a literal at each text.
inline constexpr char kTextContext[] = "Ombrel";

// Every resource of the program, as the framework looks them up.
const ResourceSet& OmbrelResources();
