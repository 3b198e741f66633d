/*
 * Finds menus, accelerators, toolbars, strings and icons by id in the one resource set given to
 * AfxSetResources. The set is kept by pointer, not copied, so it must outlive the lookups and the
 * pointers they return; while none is set, lookups find nothing. Strings pass through
 * AfxResourceText for translation, and callers can split the result into prompt and tip.
 */
#include "framework/Resources.h"

#include <QCoreApplication>
#include <QPixmap>
#include <algorithm>

namespace {

const ResourceSet* g_resources = nullptr;

template <typename T>
const T* FindById(std::span<const T> items, UINT id) {
  // With duplicate ids the first entry wins. The result points into the set's own array.
  auto it = std::find_if(items.begin(), items.end(), [id](const T& item) { return item.id == id; });
  return it == items.end() ? nullptr : &*it;
}

}  // namespace

void AfxSetResources(const ResourceSet* resources) { g_resources = resources; }
const ResourceSet* AfxGetResources() { return g_resources; }

const MenuTemplate* AfxFindMenu(UINT id) { return g_resources ? FindById(g_resources->menus, id) : nullptr; }

const AccelTable* AfxFindAccelerators(UINT id) {
  return g_resources ? FindById(g_resources->accelerators, id) : nullptr;
}

const ToolBarTemplate* AfxFindToolBar(UINT id) {
  return g_resources ? FindById(g_resources->toolbars, id) : nullptr;
}

QString AfxResourceText(const char* text) {
  if (!text) return {};
  const char* context = g_resources ? g_resources->translations.context : nullptr;
  return context ? QCoreApplication::translate(context, text) : QString::fromUtf8(text);
}

bool AfxLoadString(UINT id, QString& text) {
  const StringEntry* entry = g_resources ? FindById(g_resources->strings, id) : nullptr;
  if (!entry) return false;
  text = AfxResourceText(entry->text);
  return true;
}

QString AfxLoadString(UINT id) {
  QString text;
  AfxLoadString(id, text);
  return text;
}

QIcon AfxLoadIcon(UINT id) {
  const IconTemplate* icon = g_resources ? FindById(g_resources->icons, id) : nullptr;
  QIcon result;
  if (!icon) return result;
  for (const char* const* xpm : icon->images) result.addPixmap(QPixmap(xpm));
  return result;
}

QString AfxPromptOf(const QString& entry) { return entry.section(QLatin1Char('\n'), 0, 0); }

QString AfxTipOf(const QString& entry) {
  // Only the first newline splits, so later ones stay in the tip. An entry without one is all
  // prompt and has no tip.
  const qsizetype newline = entry.indexOf(QLatin1Char('\n'));
  return newline < 0 ? QString() : entry.mid(newline + 1);
}
