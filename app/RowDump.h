#pragma once
// A window on the device table for tests of the running program. With the
// environment variable OMBREL_ROW_DUMP naming a file, each SIGUSR1 makes the
// UI thread write every row of the table there, replacing the file in one
// step: a line "dump K rows N" (K counts the dumps from 1), then one line per
// row, newest first, its fourteen texts separated by tabs (a tab, a line end or
// a backslash inside a text written as \t, \n, \\). Without the variable it
// does nothing.

namespace ombrel {
class DeviceTable;
}

void InstallRowDump(const ombrel::DeviceTable& table);
