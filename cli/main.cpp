#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

#include "cli/Commands.h"
#include "cli/Run.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("ombrel-cli");
  QStringList args = QCoreApplication::arguments();
  args.removeFirst();
  return ombrel::cli::Execute(ombrel::cli::ParseCommandLine(args), stdout, stderr);
}
