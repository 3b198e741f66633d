#pragma once
// The interface's language. A program writes its texts in one language (its
// resource set's source language) and may bring compiled translations into
// others as Qt resources. The user's interface languages (Qt's uiLanguages,
// from LANGUAGE, LC_ALL, LC_MESSAGES and LANG) choose among them unless the
// program names one itself; the C and POSIX locales keep the source texts,
// and a user who asks for none of them gets the program's other language.

#include <QString>
#include <QStringList>
#include <QTranslator>

struct TranslationSet;

// The first of `uiLanguages` ("en-US" asks for "en") that is `source` or one
// of `offered`; `source` where "C" or "POSIX" comes first and for an empty
// list; `other` when every language asked for is neither.
QString AfxChooseLanguage(const QStringList& uiLanguages, const QString& source, const QStringList& offered,
                          const QString& other);

// A language to show instead of the user's (empty: the user's), from the program's own command line.
void AfxSetInterfaceLanguage(const QString& language);

// True while a translation of the program's texts is installed: layouts made
// for the source texts then make room for the translated ones.
bool AfxTextsTranslated();

// The program's texts and the toolkit's own (file dialogs, standard buttons)
// in the chosen language, for as long as the object lives.
class AfxTranslators {
 public:
  explicit AfxTranslators(const TranslationSet& set);
  ~AfxTranslators();
  AfxTranslators(const AfxTranslators&) = delete;
  AfxTranslators& operator=(const AfxTranslators&) = delete;

 private:
  QTranslator m_program;
  QTranslator m_toolkit;
};
