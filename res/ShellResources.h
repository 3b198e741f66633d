#pragma once
// The application shell's resources: menu and accelerators 128, toolbar 135,
// the string table, icon 128 and the version.

#include <span>

#include "framework/Resources.h"

extern const MenuTemplate kMainMenu;
extern const AccelTable kMainAccelerators;
extern const ToolBarTemplate kMainToolBar;
extern const IconTemplate kMainIcon;
extern const std::span<const StringEntry> kStringTable;
extern const VersionInfo kVersion;

// Every resource of the program, as the framework looks them up.
const ResourceSet& OmbrelResources();
