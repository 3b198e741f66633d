#pragma once
// The per-user settings store, an INI file in the user's configuration folder
// named by the registry key and the application name, and the recent-file list
// kept in it.

#include <QString>
#include <QStringList>

class CSettingsStore {
 public:
  // Nothing is read or written until a key is set.
  void SetKey(const QString& registryKey, const QString& appName);
  bool IsOpen() const { return !m_registryKey.isEmpty(); }

  QString GetString(const QString& section, const QString& entry, const QString& fallback = {}) const;
  // An empty value removes the entry.
  void WriteString(const QString& section, const QString& entry, const QString& value);

 private:
  QString m_registryKey;
  QString m_appName;
};

class CRecentFileList {
 public:
  CRecentFileList(QString section, QString entryFormat, int size);

  // To the head of the list, as an absolute path; a name already in it moves up.
  void Add(const QString& path);
  const QStringList& Names() const { return m_names; }

  void ReadList(const CSettingsStore& store);
  void WriteList(CSettingsStore& store) const;

 private:
  QString EntryName(int index) const;

  QString m_section;
  QString m_entryFormat;  // "%d" stands for the 1-based position
  int m_size;
  QStringList m_names;
};
