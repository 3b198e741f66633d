#include "framework/Settings.h"

#include <QFileInfo>
#include <QSettings>

namespace {

QString Key(const QString& section, const QString& entry) { return section + QLatin1Char('/') + entry; }

}  // namespace

void CSettingsStore::SetKey(const QString& registryKey, const QString& appName) {
  m_registryKey = registryKey;
  m_appName = appName;
}

QString CSettingsStore::GetString(const QString& section, const QString& entry, const QString& fallback) const {
  if (!IsOpen()) return fallback;
  QSettings settings(QSettings::IniFormat, QSettings::UserScope, m_registryKey, m_appName);
  return settings.value(Key(section, entry), fallback).toString();
}

void CSettingsStore::WriteString(const QString& section, const QString& entry, const QString& value) {
  if (!IsOpen()) return;
  QSettings settings(QSettings::IniFormat, QSettings::UserScope, m_registryKey, m_appName);
  if (value.isEmpty()) {
    settings.remove(Key(section, entry));
  } else {
    settings.setValue(Key(section, entry), value);
  }
}

CRecentFileList::CRecentFileList(QString section, QString entryFormat, int size)
    : m_section(std::move(section)), m_entryFormat(std::move(entryFormat)), m_size(size) {}

QString CRecentFileList::EntryName(int index) const {
  QString name = m_entryFormat;
  return name.replace(QStringLiteral("%d"), QString::number(index + 1));
}

void CRecentFileList::Add(const QString& path) {
  if (m_size <= 0 || path.isEmpty()) return;
  const QString absolute = QFileInfo(path).absoluteFilePath();
  m_names.removeAll(absolute);
  m_names.prepend(absolute);
  while (m_names.size() > m_size) m_names.removeLast();
}

void CRecentFileList::ReadList(const CSettingsStore& store) {
  m_names.clear();
  for (int i = 0; i < m_size; ++i) {
    const QString name = store.GetString(m_section, EntryName(i));
    if (!name.isEmpty()) m_names.append(name);
  }
}

void CRecentFileList::WriteList(CSettingsStore& store) const {
  for (int i = 0; i < m_size; ++i) store.WriteString(m_section, EntryName(i), i < m_names.size() ? m_names[i] : QString());
}
