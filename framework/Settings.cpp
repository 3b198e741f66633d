#include "framework/Settings.h"

#include <QFileInfo>
#include <QSettings>
#include <cstdio>

#include "framework/FileName.h"
#include "framework/RegularFile.h"

namespace {

// True when every one of `paths` is a regular file or is missing; otherwise one
// line on standard error says which is not and what was `left` undone.
bool AllRegularOrMissing(const QStringList& paths, const char* left) {
  for (const QString& path : paths) {
    const QString kind = AfxNonRegularKind(path);
    if (kind.isEmpty()) continue;
    std::fprintf(stderr, "Settings not %s: \"%s\" is %s, not a regular file\n", left,
                 AfxDisplayFileName(path).toUtf8().constData(), kind.toUtf8().constData());
    return false;
  }
  return true;
}

}  // namespace

void CSettingsStore::SetKey(const QString& registryKey, const QString& appName) {
  m_registryKey = registryKey;
  m_appName = appName;
}

QString CSettingsStore::GetFileName() const {
  // Where QSettings keeps this application's user INI file (QSettings::setPath
  // may have moved it), asked for a file below it: that one cannot be there,
  // and looking for it never opens the file itself, whatever that is.
  const QString file = m_registryKey + QLatin1Char('/') + m_appName + QStringLiteral(".ini");
  const QString below = QSettings(QSettings::IniFormat, QSettings::UserScope, file, QStringLiteral("probe")).fileName();
  return below.chopped(QStringLiteral("/probe.ini").size());
}

QStringList CSettingsStore::GetStrings(const QString& section, const QStringList& entries) const {
  QStringList values(entries.size());
  const QString file = GetFileName();
  if (!IsOpen() || !AllRegularOrMissing({file}, "read")) return values;
  QSettings settings(file, QSettings::IniFormat);
  settings.beginGroup(section);
  for (qsizetype i = 0; i < entries.size(); ++i) values[i] = settings.value(entries[i]).toString();
  return values;
}

bool CSettingsStore::WriteStrings(const QString& section, const QStringList& entries, const QStringList& values) {
  const QString file = GetFileName();
  // Writing reads the file first, under a lock file beside it, then renames a new file over it.
  if (!IsOpen() || !AllRegularOrMissing({file, file + QStringLiteral(".lock")}, "written")) return false;
  QSettings settings(file, QSettings::IniFormat);
  settings.beginGroup(section);
  for (qsizetype i = 0; i < entries.size(); ++i) {
    const QString value = values.value(i);
    if (value.isEmpty()) {
      settings.remove(entries[i]);
    } else {
      settings.setValue(entries[i], value);
    }
  }
  settings.endGroup();
  settings.sync();
  return settings.status() == QSettings::NoError;
}

CRecentFileList::CRecentFileList(QString section, QString entryFormat, int size)
    : m_section(std::move(section)), m_entryFormat(std::move(entryFormat)), m_size(size) {}

void CRecentFileList::Add(const QString& path) {
  if (m_size <= 0 || path.isEmpty()) return;
  const QString absolute = QFileInfo(path).absoluteFilePath();
  m_names.removeAll(absolute);
  m_names.prepend(absolute);
  while (m_names.size() > m_size) m_names.removeLast();
}

QStringList CRecentFileList::EntryNames() const {
  QStringList names;
  for (int i = 0; i < m_size; ++i) names << QString(m_entryFormat).replace(QStringLiteral("%d"), QString::number(i + 1));
  return names;
}

void CRecentFileList::ReadList(const CSettingsStore& store) {
  m_names.clear();
  for (const QString& name : store.GetStrings(m_section, EntryNames())) {
    if (!name.isEmpty()) m_names.append(name);
  }
}

void CRecentFileList::WriteList(CSettingsStore& store) const { store.WriteStrings(m_section, EntryNames(), m_names); }
