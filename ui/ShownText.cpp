/*
 * Translates texts for display, and finds the way back by translating each candidate and comparing
 * it with the shown text.
 */
#include "ui/ShownText.h"

#include <QCoreApplication>

#include "res/ShellResources.h"

QString ShownText(std::string_view text) {
  // The copy supplies the terminating null that a string_view need not have.
  return QCoreApplication::translate(kTextContext, std::string(text).c_str());
}

std::string WrittenText(const QString& shown, std::span<const std::string_view> texts) {
  for (const std::string_view text : texts) {
    if (ShownText(text) == shown) return std::string(text);
  }
  return shown.toStdString();
}
