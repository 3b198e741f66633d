#pragma once
// Marks a text that the operator sees, so that the translation tools collect it
// (they take this name for Qt's QT_TRANSLATE_NOOP). It stays the text as
// written: these layers know no language, and the windows translate a text
// when they show it.
#define OMBREL_TEXT(context, text) text
