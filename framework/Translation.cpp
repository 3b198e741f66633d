#include "framework/Translation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>

#include "framework/Resources.h"

namespace {

QString g_forcedLanguage;
bool g_translated = false;

// Cuts at the first hyphen or underscore: "zh-Hans-CN" and "zh_CN" both give "zh".
QString LanguageOf(const QString& name) { return name.section(QLatin1Char('-'), 0, 0).section(QLatin1Char('_'), 0, 0); }

}  // namespace

QString AfxChooseLanguage(const QStringList& uiLanguages, const QString& source, const QStringList& offered,
                          const QString& other) {
  for (const QString& asked : uiLanguages) {
    const QString language = LanguageOf(asked);
    if (language == QLatin1String("C") || language == QLatin1String("POSIX")) return source;
    if (language == LanguageOf(source)) return source;
    if (offered.contains(language)) return language;
  }
  return uiLanguages.isEmpty() ? source : other;
}

void AfxSetInterfaceLanguage(const QString& language) { g_forcedLanguage = language; }

bool AfxTextsTranslated() { return g_translated; }

AfxTranslators::AfxTranslators(const TranslationSet& set) {
  QStringList offered;
  for (const char* language : set.languages) offered << QString::fromUtf8(language);
  const QString source = QString::fromUtf8(set.sourceLanguage);
  const QString language = g_forcedLanguage.isEmpty()
                               ? AfxChooseLanguage(QLocale::system().uiLanguages(), source, offered,
                                                   QString::fromUtf8(set.otherLanguage))
                               : g_forcedLanguage;
  if (LanguageOf(language) != LanguageOf(source) &&
      m_program.load(QString::fromUtf8(set.files) + language + QStringLiteral(".qm"))) {
    QCoreApplication::installTranslator(&m_program);
    g_translated = true;
  }
  // The toolkit's texts follow, in the source language where no program translation took.
  const QString toolkit = g_translated ? language : source;
  if (m_toolkit.load(QStringLiteral("qtbase_") + toolkit, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(&m_toolkit);
  }
}

AfxTranslators::~AfxTranslators() {
  QCoreApplication::removeTranslator(&m_toolkit);
  QCoreApplication::removeTranslator(&m_program);
  g_translated = false;
}
