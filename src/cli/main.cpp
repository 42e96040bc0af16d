#include "cli/command_line.h"

#include <QCoreApplication>
#include <unistd.h>

int main(int argc, char* argv[]) {
  QCoreApplication app(argc, argv);
  QStringList arguments = QCoreApplication::arguments();
  arguments.removeFirst();
  return kantorel::cli::Run(arguments, stdin, stdout, stderr, isatty(STDERR_FILENO) != 0);
}
