#include "framework/MsgBox.h"

#include <QCoreApplication>
#include <QMessageBox>

#include "framework/Dialog.h"
#include "framework/UiThread.h"
#include "framework/Wnd.h"

QWidget* AfxMessageBoxOwner() {
  if (CDialog* dialog = CDialog::GetInnermostModal(); dialog && dialog->GetSafeHwnd()) return dialog->GetSafeHwnd();
  CWnd* main = AfxGetMainWnd();
  return main ? main->GetSafeHwnd() : nullptr;
}

int AfxMessageBox(const QString& text) {
  if (!AfxIsUiThread()) {
    AfxRunOnUiThread([text] { AfxMessageBox(text); });
    return IDOK;
  }
  QWidget* owner = AfxMessageBoxOwner();
  QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(), text, QMessageBox::Ok, owner);
  box.setWindowModality(owner ? Qt::WindowModal : Qt::ApplicationModal);
  box.exec();
  return IDOK;
}
