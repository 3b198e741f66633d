/*
 * Opens a path as a QFile only when it leads to a regular file, checking by name before the open
 * and by descriptor after it. The descriptor is closed by hand on failure until QFile takes it
 * over with AutoCloseHandle.
 */
#include "framework/RegularFile.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "framework/FileName.h"

namespace {

QString KindOf(mode_t mode) {
  if (S_ISREG(mode)) return {};
  if (S_ISFIFO(mode)) return QStringLiteral("a FIFO");
  if (S_ISCHR(mode)) return QStringLiteral("a character device");
  if (S_ISBLK(mode)) return QStringLiteral("a block device");
  if (S_ISDIR(mode)) return QStringLiteral("a directory");
  if (S_ISSOCK(mode)) return QStringLiteral("a socket");
  return QStringLiteral("not a regular file");
}

bool IsRegular(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

QString AfxNonRegularKind(const QString& path) {
  struct stat info {};
  // A failed stat, as for a missing file, also gives an empty text; the caller then goes on, and
  // open() creates the file or fails.
  if (::stat(AfxEncodeFileName(path).constData(), &info) != 0) return {};
  return KindOf(info.st_mode);
}

std::unique_ptr<QFile> AfxOpenRegularFile(const QString& path, bool forWriting) {
  if (!AfxNonRegularKind(path).isEmpty()) return nullptr;
  // O_NONBLOCK keeps open() from waiting if a FIFO took the name after the check; it is cleared
  // once the descriptor proves regular.
  const int flags = (forWriting ? O_WRONLY | O_CREAT : O_RDONLY) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const int fd = ::open(AfxEncodeFileName(path).constData(), flags, 0666);
  if (fd < 0) return nullptr;
  // It may have been replaced since it was looked at; and nothing is cut before this.
  if (!IsRegular(fd) || (forWriting && ::ftruncate(fd, 0) != 0) ||
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return nullptr;
  }
  auto file = std::make_unique<QFile>();
  if (!file->open(fd, forWriting ? QIODevice::WriteOnly : QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return nullptr;
  }
  return file;
}
