#include <QGuiApplication>
#include <cstdio>

#include "app/Ombrel.h"
#include "app/ProgramOptions.h"
#include "framework/Translation.h"
#include "platform/PacketSend.h"
#include "res/ShellResources.h"

int main(int argc, char** argv) {
  // Before the toolkit, its plugins or a translation load: none of them may run privileged.
  platform::TakePacketSocketAndDropCapabilities();
  ProgramOptions options = ReadProgramOptions(argc, argv, stdout, stderr);
  if (options.exitStatus) return *options.exitStatus;
  AfxSetInterfaceLanguage(QString::fromStdString(options.language));
  // The window's application id, by which desktops find its entry and icon.
  QGuiApplication::setDesktopFileName(QStringLiteral("org.example.ombrel"));
  return AfxWinMain(theApp, static_cast<int>(options.arguments.size()) - 1, options.arguments.data(),
                    OmbrelResources());
}
