#include "res/ShellResources.h"

namespace {
// The texts are written in Chinese; the build compiles these translations in (res/ombrel_*.ts).
constexpr const char* kLanguages[] = {"en"};
}  // namespace

const ResourceSet& OmbrelResources() {
  static const MenuTemplate menus[] = {kMainMenu};
  static const AccelTable accelerators[] = {kMainAccelerators};
  static const ToolBarTemplate toolbars[] = {kMainToolBar};
  static const IconTemplate icons[] = {kMainIcon};
  static const ResourceSet set{menus,        accelerators, toolbars, kStringTable, icons, kVersion,
                               {kTextContext, "zh_CN",      kLanguages, "en", ":/i18n/ombrel_"}};
  return set;
}
