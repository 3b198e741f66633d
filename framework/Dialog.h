#pragma once
// Modal dialogs built from a template. DoModal makes the window and its
// controls, runs OnInitDialog (which by default fills the controls through the
// data exchange), asks every control for its colours, centres the dialog over
// its owner and runs it; the owner takes no input meanwhile. Command 1 is OK
// (exchange back, then close), command 2 and Esc cancel; Enter presses the
// default push button.

#include <QRect>
#include <vector>

#include "framework/DialogTemplate.h"
#include "framework/Wnd.h"

class CDataExchange;
class QDialog;
class QFont;

class CDialog : public CWnd {
 public:
  // Without a parent the main window owns the dialog.
  explicit CDialog(const DialogTemplate& dialogTemplate, CWnd* pParentWnd = nullptr);
  ~CDialog() override;

  virtual int DoModal();
  virtual bool OnInitDialog();
  // Runs the data exchange; false when a control's text was refused.
  bool UpdateData(bool bSaveAndValidate = true);
  void EndDialog(int nResult);

  virtual void OnOK();
  virtual void OnCancel();

  // The dialog whose modal run started last and has not ended, or null.
  static CDialog* GetInnermostModal();

  // Dialog units to pixels with the metrics of `font`, as the dialog manager
  // converts them: x by the average character width / 4, y by the height / 8.
  static QRect MapDialogRect(const QFont& font, int x, int y, int cx, int cy);
  static QFont DialogFont(const DialogTemplate& dialogTemplate);

 protected:
  virtual void DoDataExchange(CDataExchange* pDX);

  DECLARE_MESSAGE_MAP()

 private:
  friend class AfxDialogWindow;
  void CreateFromTemplate(QWidget* owner);
  void PlaceControl(QWidget* control, QRect place);
  void FitTranslatedTexts();
  void AskControlColors();
  void ApplyCtlColor(QWidget* control, unsigned ctlColor);
  void FocusFirstTabStop();
  void OnCommand(int id);

  const DialogTemplate& m_template;
  CWnd* m_pParentWnd;
  QDialog* m_dialog = nullptr;
  std::vector<QWidget*> m_controls;  // in template order; they go with m_dialog
  std::vector<QRect> m_places;       // each control's template rectangle, in pixels
  std::vector<QWidget*> m_framing;   // frames and client area, as wide as the dialog
  static std::vector<CDialog*> s_modalRuns;
};
