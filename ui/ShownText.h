#pragma once
// A text of the layers below the windows (a heading, a list entry, a message)
// as the operator sees it: translated where a translation is installed.

#include <QString>
#include <span>
#include <string>
#include <string_view>

QString ShownText(std::string_view text);

// Which of `texts` shows as `shown`: the entry in view of a list filled with
// them gives back the text as written, whatever the language. `shown` itself
// when none does.
std::string WrittenText(const QString& shown, std::span<const std::string_view> texts);
