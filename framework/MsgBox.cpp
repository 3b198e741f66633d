/*
 * Picks an owner window and runs a modal warning box, moving the call to the UI thread first if
 * needed.
 */
#include "framework/MsgBox.h"

#include <QCoreApplication>
#include <QMessageBox>

#include "framework/Dialog.h"
#include "framework/UiThread.h"
#include "framework/Wnd.h"

namespace {
QWidget* MessageBoxOwner() {
  if (CDialog* dialog = CDialog::GetInnermostModal(); dialog && dialog->GetSafeHwnd()) return dialog->GetSafeHwnd();
  CWnd* main = AfxGetMainWnd();
  return main ? main->GetSafeHwnd() : nullptr;
}
}  // namespace

int AfxMessageBox(const QString& text) {
  if (!AfxIsUiThread()) {
    // The second call finds itself on the UI thread and shows the box.
    AfxRunOnUiThread([text] { AfxMessageBox(text); });
    return IDOK;
  }
  QWidget* owner = MessageBoxOwner();
  QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(), text, QMessageBox::Ok, owner);
  // Window modality blocks only an owner, so without one the whole application is blocked.
  box.setWindowModality(owner ? Qt::WindowModal : Qt::ApplicationModal);
  box.exec();
  return IDOK;
}
