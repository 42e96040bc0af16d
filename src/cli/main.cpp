#include "cli/command_line.h"

#include <unistd.h>
#include <QCoreApplication>
#include <cstdlib>

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  QStringList arguments = QCoreApplication::arguments();
  arguments.removeFirst();
  kantorel::SplitOptions split;
  split.threads = kantorel::SplitThreads(std::getenv("KANTOREL_THREADS"));
  return kantorel::cli::Run(arguments, stdin, stdout, stderr, isatty(STDERR_FILENO) != 0, split);
}
