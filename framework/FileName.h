#pragma once
// File names are bytes. A name that is not valid UTF-8 keeps each stray byte
// as the lone surrogate U+DC80 + byte, so that it goes back to the system as
// the same bytes; only what is shown puts U+FFFD in their place.

#include <QByteArray>
#include <QString>
#include <QStringList>

QString AfxDecodeFileName(const QByteArray& bytes);
QByteArray AfxEncodeFileName(const QString& name);
QString AfxDisplayFileName(const QString& name);

// The command line as the program was given it, byte for byte.
QStringList AfxDecodeArguments(int argc, char** argv);
