#include "res/ShellResources.h"

const ResourceSet& OmbrelResources() {
  static const MenuTemplate menus[] = {kMainMenu};
  static const AccelTable accelerators[] = {kMainAccelerators};
  static const ToolBarTemplate toolbars[] = {kMainToolBar};
  static const IconTemplate icons[] = {kMainIcon};
  static const ResourceSet set{menus, accelerators, toolbars, kStringTable, icons, kVersion};
  return set;
}
