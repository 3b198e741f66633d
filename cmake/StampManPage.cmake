# Writes the manual page SOURCE to OUTPUT with VERSION as the version on its
# title line, whatever the source says there:
#   cmake -DSOURCE=... -DOUTPUT=... -DVERSION=... -P StampManPage.cmake
file(READ "${SOURCE}" page)
set(title "^(\\.TH [^ ]+ [0-9] \"[^\"]*\" \"Ombrel )[^\"]*\"")
if(NOT page MATCHES "${title}")
  message(FATAL_ERROR "${SOURCE}: its first line is not .TH NAME SECTION \"DATE\" \"Ombrel VERSION\" ...")
endif()
string(REGEX REPLACE "${title}" "\\1${VERSION}\"" page "${page}")
file(WRITE "${OUTPUT}" "${page}")
