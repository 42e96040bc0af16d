#include "cli/command_line.h"
#include "cli/pyramid_command.h"
#include "platform/file_system.h"
#include "platform/memory.h"

#include <fcntl.h>
#include <unistd.h>
#include <QCoreApplication>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

// A standard stream the program was started without gets a stand-in that
// cannot be written, so that no file the split opens takes its number (and
// "Done." never lands in a tile), and writing there fails as it should.
void StandInForClosedStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1) {
      const int stand = ::open("/dev/null", O_RDONLY);
      if (stand >= 0 && stand != fd) {
        ::dup2(stand, fd);
        ::close(stand);
      }
    }
  }
}

}  // namespace

int main(int argc, char* argv[]) {
  StandInForClosedStreams();
  kantorel::platform::GiveLargeBlocksBack();
  // A reader that goes away shows as a failed write, reported, rather than
  // ending the program in the middle of a tile.
  std::signal(SIGPIPE, SIG_IGN);
  kantorel::fs::RemoveTemporariesOnSignals();
  // Files being written take hidden names, as on file systems without
  // unnamed files (NFS, FAT): to see what such a file system would be left
  // with.
  if (const char* hidden = std::getenv("KANTOREL_HIDDEN_TEMPORARIES");
      hidden && std::strcmp(hidden, "1") == 0)
    kantorel::fs::WriteUnnamedFiles(false);
  // The arguments exactly as the system handed them over, taken before Qt
  // looks at them: a name that is not valid text still names its file.
  QList<QByteArray> arguments;
  for (int i = 1; i < argc; ++i)
    arguments << QByteArray(argv[i]);
  QCoreApplication app(argc, argv);
  kantorel::SplitOptions split;
  split.threads = kantorel::SplitThreads(std::getenv("KANTOREL_THREADS"));
  const bool errIsTerminal = isatty(STDERR_FILENO) != 0;
  if (kantorel::cli::AsksForPyramid(arguments))
    return kantorel::cli::RunPyramid(arguments, stdin, stdout, stderr, errIsTerminal, split.threads);
  return kantorel::cli::Run(arguments, stdin, stdout, stderr, errIsTerminal, split);
}
