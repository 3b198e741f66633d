#pragma once
// The per-user settings store, an INI file in the user's configuration folder
// named by the registry key and the application name, and the recent-file list
// kept in it.

#include <QString>
#include <QStringList>

// Only a regular file (or a link to one) is read or written: anything else at
// the file's name, or at its lock's, is left alone, said in one line on
// standard error, and the settings are not read, or not written.
class CSettingsStore {
 public:
  // Nothing is read or written until a key is set.
  void SetKey(const QString& registryKey, const QString& appName);
  bool IsOpen() const { return !m_registryKey.isEmpty(); }
  // <the user's configuration folder>/<registry key>/<application name>.ini
  QString GetFileName() const;

  // The values of `entries` in `section`, in order; empty texts for missing ones.
  QStringList GetStrings(const QString& section, const QStringList& entries) const;
  // An empty value removes its entry. False when nothing was written.
  bool WriteStrings(const QString& section, const QStringList& entries, const QStringList& values);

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
  QStringList EntryNames() const;

  QString m_section;
  QString m_entryFormat;  // "%d" stands for the 1-based position
  int m_size;
  QStringList m_names;
};
