// Renders both dialogs, blank and filled as a row fills them, to PNG files in
// the folder named by the first argument, for a person to look at; with
// --lang en as well, in English.

#include <QApplication>
#include <QDir>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstring>
#include <functional>

#include "DialogFixtures.h"
#include "framework/Dialog.h"
#include "framework/Translation.h"
#include "res/ShellResources.h"
#include "ui/UpdateIP.h"
#include "ui/UpdateMAC.h"

namespace {
void Shoot(CDialog& dialog, const QString& path) {
  QTimer::singleShot(0, [path] {
    if (CDialog* open = CDialog::GetInnermostModal()) {
      open->GetSafeHwnd()->grab().save(path);
      std::printf("%s\n", qPrintable(path));
      open->EndDialog(IDCANCEL);
    }
  });
  dialog.DoModal();
}
}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
  const bool english = argc > 3 && std::strcmp(argv[2], "--lang") == 0 && std::strcmp(argv[3], "en") == 0;
  AfxSetResources(&OmbrelResources());
  AfxSetInterfaceLanguage(english ? QStringLiteral("en") : QStringLiteral("zh"));
  const AfxTranslators translators(OmbrelResources().translations);
  const QString suffix = english ? QStringLiteral("-en.png") : QStringLiteral(".png");
  {
    CUpdateIP blank;
    Shoot(blank, out.filePath("update-ip-blank" + suffix));
  }
  {
    CUpdateIP filled;
    FillAsARow(filled);
    Shoot(filled, out.filePath("update-ip-filled" + suffix));
  }
  {
    CUpdateMAC mac;
    mac.m_address = QStringLiteral("198.18.1.2");
    mac.m_oldMac = mac.m_newMac = {0, 26, 255, 104, 105, 106};
    Shoot(mac, out.filePath("update-mac" + suffix));
  }
  return 0;
}
