#include "common/failure.h"
#include "platform/file_system.h"
#include "platform/safe_file.h"
#include "support/pictures.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <map>
#include <system_error>

using namespace kantorel;
using namespace kantorel::test;

namespace {

QByteArray Bytes(const QString& path) {
  return QFile::encodeName(path);
}

QStringList NamesIn(const QString& folder) {
  return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// The names created in a folder while `action` runs, in order.
QStringList NamesCreatedDuring(const QString& folder, const std::function<void()>& action) {
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ::inotify_add_watch(watch, Bytes(folder).constData(), IN_CREATE | IN_MOVED_TO);
  action();
  QStringList names;
  alignas(inotify_event) char buffer[8192];
  for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
    for (char* at = buffer; at < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      names << QString::fromUtf8(event->name);
      at += sizeof(inotify_event) + event->len;
    }
  }
  ::close(watch);
  return names;
}

void WriteNewFile(const QByteArray& path, const QByteArray& content) {
  fs::NewFile file(path);
  file.writeAt(content.constData(), static_cast<size_t>(content.size()), 0);
  file.commit();
}

}  // namespace

class FileSystemTest : public QObject {
  Q_OBJECT

private slots:
  // A complete file takes its name in one step: a free name directly, so a
  // killed program can leave no hidden name behind; a taken one by renaming
  // a hidden name over it. A file that became read-only meanwhile is left
  // alone, and so is nothing else.
  void filesTakeTheirNamesWhole_data() {
    QTest::addColumn<QByteArray>("before");  // empty: no file there
    QTest::addColumn<bool>("readOnlyMeanwhile");
    QTest::addColumn<int>("namesCreated");  // hidden ones included
    QTest::addColumn<QByteArray>("after");
    QTest::addRow("a free name") << QByteArray() << false << 1 << QByteArray("new");
    QTest::addRow("a file there") << QByteArray("old, longer") << false << 2 << QByteArray("new");
    QTest::addRow("made read-only meanwhile") << QByteArray("old") << true << 1 << QByteArray("old");
  }
  void filesTakeTheirNamesWhole() {
    QFETCH(QByteArray, before);
    QFETCH(bool, readOnlyMeanwhile);
    QFETCH(int, namesCreated);
    QFETCH(QByteArray, after);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("t_0001.bmp"));
    if (!before.isEmpty())
      WriteFile(path, before);
    bool refused = false;
    const QStringList created = NamesCreatedDuring(dir.path(), [&] {
      fs::NewFile file(Bytes(path));
      file.writeAt("new", 3, 0);
      if (readOnlyMeanwhile)
        QFile::setPermissions(path, QFile::ReadOwner);
      try {
        file.commit();
      } catch (const std::system_error& e) {
        refused = e.code() == std::errc::permission_denied;
      }
    });
    QCOMPARE(refused, readOnlyMeanwhile);
    QCOMPARE(created.size(), namesCreated);
    QCOMPARE(created.last(), readOnlyMeanwhile ? created.last() : QStringLiteral("t_0001.bmp"));
    QCOMPARE(ReadFile(path), after);
    QCOMPARE(NamesIn(dir.path()), QStringList{QStringLiteral("t_0001.bmp")});
  }

  // Only the file's own path has to fit the system's limit: a folder whose
  // path is a little under it still takes new files and replacements,
  // although a temporary name is longer than the file's.
  void aFolderNearThePathLimitTakesFiles() {
    QTemporaryDir dir;
    QByteArray folder = Bytes(dir.path());
    const long limit = ::pathconf(folder.constData(), _PC_PATH_MAX);  // with its final NUL
    while (folder.size() + 1 + 200 + 1 + 12 < limit) {
      folder += '/' + QByteArray(200, 'd');
      QVERIFY(::mkdir(folder.constData(), 0700) == 0);
    }
    const QByteArray name = QByteArray(static_cast<qsizetype>(limit - folder.size() - 2 - 12), 'n');
    folder += '/' + name;
    QVERIFY(::mkdir(folder.constData(), 0700) == 0);
    const QByteArray path = folder + "/a_0001.jpg";
    QVERIFY(path.size() < limit && path.size() > limit - 16);
    for (const QByteArray& content : {QByteArray("first"), QByteArray("second")}) {
      WriteNewFile(path, content);
      const int fd = ::open(path.constData(), O_RDONLY);
      char got[16] = {};
      QCOMPARE(::read(fd, got, sizeof got), content.size());
      ::close(fd);
      QCOMPARE(QByteArray(got), content);
    }
  }

  // Two programs splitting into one new folder both see it missing and both
  // make it: the one that comes second takes the folder that is there. A
  // file of that name is still no folder.
  void aFolderMadeMeanwhileWillDo() {
    QTemporaryDir dir;
    const QByteArray folder = Bytes(dir.filePath(QStringLiteral("out")));
    CreateFolder(folder);
    CreateFolder(folder);
    WriteFile(dir.filePath(QStringLiteral("file")), "x");
    QVERIFY_THROWS_EXCEPTION(Failure, CreateFolder(Bytes(dir.filePath(QStringLiteral("file")))));
  }

  // Names are bytes: a listing gives them as the system holds them, with
  // what each stands for.
  void listingsKeepTheBytesOfNames() {
    QTemporaryDir dir;
    const QByteArray root = Bytes(dir.path());
    const QByteArray latin1 = "caf\xe9.png";
    WriteNewFile(root + '/' + latin1, "x");
    QVERIFY(::mkdir(root + "/t\xe9st", 0700) == 0);
    QVERIFY(::symlink("gone", root + "/dangling") == 0);
    QVERIFY(::mkfifo(root + "/pipe", 0600) == 0);
    std::map<QByteArray, fs::EntryKind> kinds;
    for (const fs::FolderEntry& entry : fs::ListFolder(root))
      kinds[entry.name] = entry.kind;
    const std::map<QByteArray, fs::EntryKind> expected{{latin1, fs::EntryKind::kFile},
                                                       {"t\xe9st", fs::EntryKind::kFolder},
                                                       {"dangling", fs::EntryKind::kDangling},
                                                       {"pipe", fs::EntryKind::kSomethingElse}};
    QVERIFY(kinds == expected);
    QCOMPARE(fs::KindOf(root + "/dangling"), std::optional(fs::EntryKind::kDangling));
    QCOMPARE(fs::KindOf(root + "/missing"), std::nullopt);
    // Qt cannot remove names that are not valid UTF-8.
    ::unlink(root + '/' + latin1);
    ::rmdir(root + "/t\xe9st");
  }

  // A termination request in the middle of writing removes the hidden names
  // of files being replaced, keeps the files there, and ends the program as
  // the signal does. A child process plays the program, with its file held
  // under a hidden name (as where unnamed files are not possible) when the
  // signal comes.
  void aSignalRemovesHiddenNames_data() {
    QTest::addColumn<int>("number");
    QTest::addRow("SIGTERM") << SIGTERM;
    QTest::addRow("SIGINT") << SIGINT;
  }
  void aSignalRemovesHiddenNames() {
    QFETCH(int, number);
    QTemporaryDir dir;
    const QByteArray path = Bytes(dir.filePath(QStringLiteral("p.htm")));
    WriteFile(QFile::decodeName(path), "old");
    int ready[2];
    QVERIFY(::pipe(ready) == 0);
    const pid_t child = ::fork();
    if (child == 0) {
      fs::RemoveTemporariesOnSignals();
      fs::WriteUnnamedFiles(false);
      fs::NewFile file(path);
      file.writeAt("half", 4, 0);
      [[maybe_unused]] const ssize_t n = ::write(ready[1], "r", 1);
      for (;;)
        ::pause();
    }
    char byte = 0;
    QCOMPARE(::read(ready[0], &byte, 1), ssize_t{1});
    QCOMPARE(NamesIn(dir.path()).size(), 2);  // the file and its hidden name
    ::kill(child, number);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFSIGNALED(status));
    QCOMPARE(WTERMSIG(status), number);
    QCOMPARE(NamesIn(dir.path()), QStringList{QStringLiteral("p.htm")});
    QCOMPARE(ReadFile(QFile::decodeName(path)), QByteArray("old"));
  }
};

QTEST_GUILESS_MAIN(FileSystemTest)
#include "test_file_system.moc"
