#pragma once
// The files the framework reads or writes for the user are regular files, and
// nothing here waits in open(): a FIFO, a device, a socket or a directory is
// refused before it is opened (opening a device may act on it), and again by
// what the opened descriptor turns out to be. A symbolic link is followed only
// to a regular file. Names reach the system as the bytes they came from.

#include <QString>
#include <memory>

class QFile;

// What stands at `path`, links followed, when it is there and is not a
// regular file ("a FIFO", "a directory", ...); empty otherwise.
QString AfxNonRegularKind(const QString& path);

// The file opened for reading, or for writing from empty (made when missing);
// null when it cannot be opened or is not a regular file.
std::unique_ptr<QFile> AfxOpenRegularFile(const QString& path, bool forWriting);
