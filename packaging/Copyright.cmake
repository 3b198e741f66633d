# Writes Debian's machine-readable copyright file from LICENSE, so the two
# cannot disagree:   cmake -DLICENSE=... -DOUTPUT=... -P Copyright.cmake
file(READ "${LICENSE}" license)
string(FIND "${license}" "Permission is hereby granted" start)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" holder "${license}")
if(start EQUAL -1 OR NOT holder)
  message(FATAL_ERROR "${LICENSE} is not the MIT license with a copyright line")
endif()
set(holder "${CMAKE_MATCH_1}")
string(SUBSTRING "${license}" ${start} -1 terms)
string(STRIP "${terms}" terms)
# In the file's format a paragraph's lines start with a space and a blank line is " .".
string(REPLACE "\n\n" "\n.\n" terms "${terms}")
string(REPLACE "\n" "\n " terms "${terms}")
file(WRITE "${OUTPUT}" "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Ombrel

Files: *
Copyright: ${holder}
License: Expat
 ${terms}
")
