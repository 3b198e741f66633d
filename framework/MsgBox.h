#pragma once
// The framework's message box: the warning icon, the application's name as
// caption, one OK button. Owned by the innermost modal dialog if one is open,
// else by the main window; its owner takes no input until it is closed. Called
// from another thread, it is shown on the UI thread and the caller waits until
// the operator has closed it.

#include <QString>

int AfxMessageBox(const QString& text);  // answers IDOK
