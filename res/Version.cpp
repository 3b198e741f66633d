/*
 * Gives the program's version data as two four-part numbers, both 1.0.0.1.
 */
#include "res/ShellResources.h"

const VersionInfo kVersion{{1, 0, 0, 1}, {1, 0, 0, 1}};
