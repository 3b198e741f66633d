// Open, Save and the settings store take only regular files: whatever else
// stands at the name (a FIFO, a directory, a device node, a link to one of
// these) is refused at once with the framework's message or one diagnostic
// line, and is left as it was. A link to a regular file is followed. A FIFO
// that the old code would wait on forever is opened from the other side after
// a bound, so such a fault fails the test instead of hanging it.

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include "framework/Document.h"
#include "framework/FileName.h"
#include "framework/Settings.h"
#include "tests/gui/ModalDriver.h"

using testing_modal::BoxCloser;

namespace {

// This bound costs time only when an open really hangs, because the destructor of `FifoRescue`
// ends the wait early.
constexpr auto kRescueAfter = std::chrono::seconds(10);

// What `Make` can put at a name. The link kinds get a target of their own, made by a nested call
// of `Make`.
enum class Kind { kRegular, kMissing, kFifo, kDirectory, kDevice, kLinkToRegular, kLinkToFifo, kLinkToDevice };

// Opens every FIFO it watches from both sides after the bound, unless told it
// is no longer needed: an open() stuck on one then comes back.
class FifoRescue {
 public:
  // The thread starts here, after the list has been moved into its member, so `Watch` never sees a
  // half-built list.
  explicit FifoRescue(QStringList fifos) : m_fifos(std::move(fifos)), m_thread([this] { Watch(); }) {}
  // The inner block releases the mutex before the join. With the lock still held, `Watch` could
  // not wake from its wait and the join would never return.
  ~FifoRescue() {
    {
      std::lock_guard lock(m_mutex);
      m_done = true;
    }
    m_wake.notify_all();
    m_thread.join();
  }
  bool Rescued() const { return m_rescued; }

 private:
  void Watch() {
    std::unique_lock lock(m_mutex);
    // The predicate is tested before sleeping as well, so a `m_done` set before the thread gets
    // here is not missed. True means the test finished in time; false means the bound passed.
    if (m_wake.wait_for(lock, kRescueAfter, [this] { return m_done; })) return;
    // Set before the opens, so a test thread that one of them releases already finds the flag
    // true.
    m_rescued = true;
    for (const QString& fifo : m_fifos) {
      // On Linux, opening a FIFO for both reading and writing with O_NONBLOCK returns at once and
      // supplies both ends, which releases an open waiting for either a reader or a writer.
      const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
    }
  }

  QStringList m_fifos;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_done = false;
  // Atomic because the test thread reads it through `Rescued` without taking the mutex.
  std::atomic<bool> m_rescued = false;
  // Must stay the last member: the thread uses all those above, and members are constructed in the
  // order of declaration.
  std::thread m_thread;
};

// What standard error received while it lived.
class StderrCapture {
 public:
  StderrCapture() : m_saved(::dup(2)) {
    // Text still buffered belongs to the real standard error and must go out before descriptor 2
    // is redirected.
    std::fflush(stderr);
    if (m_file.open()) ::dup2(m_file.handle(), 2);
  }
  ~StderrCapture() { Restore(); }
  // Ends the capture: whatever is written to standard error after this call goes to its real
  // destination again.
  QByteArray Text() {
    Restore();
    // The duplicated descriptor shares its file offset with `m_file`, so after the captured writes
    // it stands at the end and reading must start over.
    m_file.seek(0);
    return m_file.readAll();
  }

 private:
  void Restore() {
    if (m_saved < 0) return;
    std::fflush(stderr);
    ::dup2(m_saved, 2);
    ::close(m_saved);
    // Makes a second call harmless. The destructor runs `Restore` again after `Text`, and must not
    // close a descriptor number that may since belong to another file.
    m_saved = -1;
  }
  int m_saved;
  QTemporaryFile m_file;
};

// The type and device number of what `path` leads to; a mark when nothing is there.
QString Identity(const QString& path) {
  struct stat info {};
  // stat follows links, so a link is described by its target, and a link leading nowhere counts as
  // missing.
  if (::stat(QFile::encodeName(path).constData(), &info) != 0) return QStringLiteral("missing");
  return QStringLiteral("mode %1 rdev %2 size %3").arg(info.st_mode & S_IFMT).arg(info.st_rdev).arg(info.st_size);
}

// lstat looks at the name itself, so this tells a link from its target where `Identity` cannot.
bool IsLink(const QString& path) {
  struct stat info {};
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

}  // namespace

// Needed for `Kind` to be used as a test data column, and has to stand outside any namespace.
Q_DECLARE_METATYPE(Kind)

class FileSafetyTest : public QObject {
  Q_OBJECT

  QTemporaryDir m_dir;
  // Numbers both the made files and the settings keys, so no data row meets a name left by an
  // earlier one.
  int m_made = 0;

  // Something of `kind` under a new name; empty when the machine cannot make it (a device node needs root).
  QString Make(Kind kind, const QByteArray& content = "kept\n") {
    // The name is taken before any nested call. With the counter at 0, a link to a FIFO becomes
    // target1 and its FIFO target2.
    const QString path = m_dir.filePath(QStringLiteral("target%1").arg(++m_made));
    const QByteArray name = QFile::encodeName(path);
    switch (kind) {
      case Kind::kRegular: {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly)) file.write(content);
        break;
      }
      case Kind::kMissing: break;
      case Kind::kFifo: ::mkfifo(name.constData(), 0600); break;
      case Kind::kDirectory: QDir().mkpath(path); break;
      case Kind::kDevice:
        // The null device's numbers, in the test's own folder: nothing is lost if it is ever written.
        if (::mknod(name.constData(), S_IFCHR | 0600, makedev(1, 3)) != 0) return {};
        break;
      case Kind::kLinkToRegular: return Link(Make(Kind::kRegular, content), path);
      case Kind::kLinkToFifo: return Link(Make(Kind::kFifo), path);
      case Kind::kLinkToDevice: {
        const QString device = Make(Kind::kDevice);
        // An empty name is passed on, so the caller sees that the device could not be made instead
        // of getting a link to nothing.
        return device.isEmpty() ? QString() : Link(device, path);
      }
    }
    return path;
  }
  static QString Link(const QString& target, const QString& path) {
    return QFile::link(target, path) ? path : QString();
  }

  static void Kinds() {
    QTest::addColumn<Kind>("kind");
    QTest::newRow("FIFO") << Kind::kFifo;
    QTest::newRow("directory") << Kind::kDirectory;
    QTest::newRow("device node") << Kind::kDevice;
    QTest::newRow("link to a FIFO") << Kind::kLinkToFifo;
    QTest::newRow("link to a device node") << Kind::kLinkToDevice;
  }

  // qSkip records the skip but does not leave the test function, so callers must return themselves
  // when the result is empty.
  QString MakeOrSkip(Kind kind) {
    const QString path = Make(kind);
    if (path.isEmpty()) QTest::qSkip("making a device node needs root (mknod)", __FILE__, __LINE__);
    return path;
  }

  static QStringList FifosAmong(const QStringList& paths) {
    QStringList fifos;
    for (const QString& path : paths) {
      // The trailing space ends the number: S_IFIFO is 4096, which is also the start of 40960, the
      // value of S_IFLNK. Links to FIFOs are kept too, since `Identity` follows them.
      if (Identity(path).startsWith(QStringLiteral("mode %1 ").arg(S_IFIFO))) fifos << path;
    }
    return fifos;
  }

 private slots:
  void initTestCase() {
    QVERIFY(m_dir.isValid());
    // A closed reader of a rescued FIFO must fail the write, not end the test.
    std::signal(SIGPIPE, SIG_IGN);
    // Keeps the user's own settings out of the test. It runs before the test functions because
    // QSettings objects that already exist do not follow a changed path.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.filePath(QStringLiteral("config")));
  }

  void openAndSaveRefuseWhatIsNoRegularFile_data() { Kinds(); }
  void openAndSaveRefuseWhatIsNoRegularFile() {
    QFETCH(Kind, kind);
    const QString path = MakeOrSkip(kind);
    if (path.isEmpty()) return;
    const QString before = Identity(path);
    const QString name = QFileInfo(path).fileName();
    CDocument document;
    BoxCloser boxes;
    {
      // For kinds other than a FIFO the list is empty and the rescue has nothing to open.
      FifoRescue rescue(FifosAmong({path}));
      QVERIFY(!document.OnOpenDocument(path));
      QVERIFY(!document.OnSaveDocument(path));
      // Checked apart from the results above, because an open that was released after the bound
      // may still report failure and look like a proper refusal.
      QVERIFY2(!rescue.Rescued(), "waited on the FIFO");
    }
    // One box for each refusal, in the order of the calls, showing the file name without its
    // folder.
    QCOMPARE(boxes.Texts(), (QStringList{QStringLiteral("无法打开文档“%1”。").arg(name),
                                         QStringLiteral("无法保存文档“%1”。").arg(name)}));
    // Would differ if saving had replaced the odd file with a regular one or had removed it.
    QCOMPARE(Identity(path), before);
  }

  void saveWritesARegularFileOrALinksTarget_data() {
    QTest::addColumn<Kind>("kind");
    QTest::newRow("regular file") << Kind::kRegular;
    QTest::newRow("link to a regular file") << Kind::kLinkToRegular;
    QTest::newRow("missing") << Kind::kMissing;
  }
  void saveWritesARegularFileOrALinksTarget() {
    QFETCH(Kind, kind);
    const QString path = Make(kind, "old content\n");
    CDocument document;
    BoxCloser boxes;
    if (kind != Kind::kMissing) QVERIFY(document.OnOpenDocument(path));
    QVERIFY(document.OnSaveDocument(path));
    QCOMPARE(boxes.Texts(), QStringList());
    // QFileInfo follows links, so for the link row this shows that the target's 12 bytes were cut
    // to none.
    QCOMPARE(QFileInfo(path).size(), 0);  // the document has nothing to write
    // Saving by renaming a new file over the name would turn the link into a regular file and fail
    // here.
    QCOMPARE(IsLink(path), kind == Kind::kLinkToRegular);
  }

  void settingsAreNotReadNorWrittenThroughSomethingElse_data() {
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<bool>("lockFile");  // the kind is at the lock file's name; the settings file is regular
    QTest::addColumn<QString>("said");
    QTest::newRow("FIFO") << Kind::kFifo << false << "a FIFO";
    QTest::newRow("directory") << Kind::kDirectory << false << "a directory";
    QTest::newRow("link to a FIFO") << Kind::kLinkToFifo << false << "a FIFO";
    QTest::newRow("link to a device node") << Kind::kLinkToDevice << false << "a character device";
    QTest::newRow("lock file a FIFO") << Kind::kFifo << true << "a FIFO";
  }
  void settingsAreNotReadNorWrittenThroughSomethingElse() {
    QFETCH(Kind, kind);
    QFETCH(bool, lockFile);
    QFETCH(QString, said);
    CSettingsStore store;
    // A key of its own gives each row a fresh settings file name, which the rename below needs, as
    // QFile::rename does not overwrite.
    store.SetKey(QStringLiteral("Key %1").arg(++m_made), QStringLiteral("App"));
    const QString file = store.GetFileName();
    QVERIFY(QDir().mkpath(QFileInfo(file).path()));
    // The temporary QSettings is destroyed at the end of the statement, which writes the regular
    // settings file to disk.
    if (lockFile) QSettings(file, QSettings::IniFormat).setValue(QStringLiteral("List/File1"), QStringLiteral("/kept"));
    const QString made = MakeOrSkip(kind);
    if (made.isEmpty()) return;
    const QString odd = lockFile ? file + QStringLiteral(".lock") : file;
    // A link survives the move, because it names its target by full path.
    QVERIFY(QFile::rename(made, odd));
    const QString before = Identity(odd);
    CRecentFileList list(QStringLiteral("List"), QStringLiteral("File%d"), 4);
    list.Add(QStringLiteral("/new"));
    QByteArray text;
    {
      // Both names are offered and the filter keeps the one that is a FIFO, if either is.
      FifoRescue rescue(FifosAmong({file, file + QStringLiteral(".lock")}));
      StderrCapture err;
      // With the odd file at the lock's name only writing is tested, so a single diagnostic line
      // is expected there.
      if (!lockFile) {
        CRecentFileList read(QStringLiteral("List"), QStringLiteral("File%d"), 4);
        read.ReadList(store);
        QCOMPARE(read.Names(), QStringList());
      }
      list.WriteList(store);
      text = err.Text();
      QVERIFY2(!rescue.Rescued(), "waited on the FIFO");
    }
    QCOMPARE(Identity(odd), before);
    QString expected;
    // A FIFO at the settings file gives two lines, "not read" then "not written", both naming that
    // file. A FIFO at the lock gives only the second, naming the .lock path.
    if (!lockFile) expected += QStringLiteral("Settings not read: \"%1\" is %2, not a regular file\n").arg(file, said);
    expected += QStringLiteral("Settings not written: \"%1\" is %2, not a regular file\n").arg(odd, said);
    QCOMPARE(QString::fromUtf8(text), expected);
  }

  void settingsFollowALinkToARegularFile() {
    CSettingsStore store;
    store.SetKey(QStringLiteral("Linked"), QStringLiteral("App"));
    const QString file = store.GetFileName();
    QVERIFY(QDir().mkpath(QFileInfo(file).path()));
    const QString target = Make(Kind::kRegular, "[List]\nFile1=/first\n");
    QVERIFY(QFile::link(target, file));
    CRecentFileList list(QStringLiteral("List"), QStringLiteral("File%d"), 4);
    StderrCapture err;
    list.ReadList(store);
    QCOMPARE(list.Names(), QStringList{"/first"});
    list.Add(QStringLiteral("/second"));
    list.WriteList(store);
    QCOMPARE(err.Text(), QByteArray());
    QVERIFY(IsLink(file));
    // A new list, so that the names compared come from the disk and not from the memory of `list`.
    CRecentFileList again(QStringLiteral("List"), QStringLiteral("File%d"), 4);
    again.ReadList(store);
    QCOMPARE(again.Names(), (QStringList{"/second", "/first"}));
    // Reads the target by its own name, which proves that the write went through the link.
    QFile written(target);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QVERIFY(written.readAll().contains("File1=/second"));
  }

  void fileNamesRoundTripAndShowTheReplacement_data() {
    QTest::addColumn<QByteArray>("bytes");
    // Each byte that is not part of valid UTF-8 is expected as one U+FFFD of its own.
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << QByteArray("plain.txt") << QStringLiteral("plain.txt");
    QTest::newRow("valid UTF-8, two to four bytes") << QByteArray("\xc3\xa9\xe6\x96\x87\xf0\x9f\x98\x80")
                                                    << QStringLiteral("\u00e9\u6587\U0001F600");
    // A pair whose low half lies where the kept bytes go must stay a character.
    QTest::newRow("U+10080") << QByteArray("\xf0\x90\x82\x80") << QString::fromUcs4(U"\U00010080");
    QTest::newRow("Latin-1 byte") << QByteArray("caf\xe9.txt") << QStringLiteral("caf\uFFFD.txt");
    // C0 AF would decode to 2F, the slash, in a longer form than allowed. The literal is split
    // because "b" is a hex digit and would be read as part of the escape.
    QTest::newRow("overlong slash") << QByteArray("a\xc0\xaf" "b") << QStringLiteral("a\uFFFD\uFFFDb");
    // These bytes would decode to U+D800, half of a surrogate pair, which UTF-8 does not allow.
    QTest::newRow("encoded surrogate") << QByteArray("\xed\xa0\x80") << QStringLiteral("\uFFFD\uFFFD\uFFFD");
    // Would decode to U+110000, one past the last code point.
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << QStringLiteral("\uFFFD\uFFFD\uFFFD\uFFFD");
    QTest::newRow("cut short at the end") << QByteArray("x\xe6\x96") << QStringLiteral("x\uFFFD\uFFFD");
    QTest::newRow("lead byte before ASCII") << QByteArray("\xe6z") << QStringLiteral("\uFFFDz");
  }
  void fileNamesRoundTripAndShowTheReplacement() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    const QString name = AfxDecodeFileName(bytes);
    // Compared as hex so that a failure prints readable bytes.
    QCOMPARE(AfxEncodeFileName(name).toHex(' '), bytes.toHex(' '));
    QCOMPARE(AfxDisplayFileName(name), shown);
  }

  void aNameThatIsNotUtf8KeepsItsBytes() {
    const QByteArray bytes = QFile::encodeName(m_dir.path()) + "/caf\xe9.txt";
    const QString name = AfxDecodeFileName(bytes);
    QCOMPARE(AfxEncodeFileName(name), bytes);
    {
      // Created from the raw bytes by the system call, so the file's name does not depend on the
      // conversion being tested.
      const int fd = ::open(bytes.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      QVERIFY(fd >= 0);
      ::close(fd);
    }
    CDocument document;
    BoxCloser boxes;
    QVERIFY(document.OnOpenDocument(name));
    document.SetPathName(name, false);
    QCOMPARE(AfxEncodeFileName(document.GetPathName()), bytes);
    QCOMPARE(document.GetTitle(), QStringLiteral("caf\uFFFD.txt"));
    // With the file gone the next open must fail, which brings up the message that shows the name.
    QVERIFY(::unlink(bytes.constData()) == 0);
    QVERIFY(!document.OnOpenDocument(name));
    QCOMPARE(boxes.Texts(), QStringList{QStringLiteral("无法打开文档“caf\uFFFD.txt”。")});
  }
};

QTEST_MAIN(FileSafetyTest)
#include "file_safety_test.moc"
