#pragma once
// The application object: one static instance per program. AfxWinMain runs
// it: InitInstance, then the event loop until the main window goes, then
// ExitInstance. A termination signal (SIGTERM, SIGINT) closes the main window
// through the same path as its close box.

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "framework/CmdTarget.h"
#include "framework/Settings.h"

class CDocTemplate;
class CDocument;
struct ResourceSet;

// The standard command line: a file name to open, else a new document.
class CCommandLineInfo {
 public:
  enum ShellCommand { FileNew, FileOpen, FileNothing };
  virtual ~CCommandLineInfo() = default;
  // One argument; `bFlag` when it began with "-", which is then taken off.
  virtual void ParseParam(const QString& param, bool bFlag, bool bLast);

  ShellCommand m_nShellCommand = FileNew;
  QString m_strFileName;
};

class CWinApp : public CCmdTarget {
 public:
  // Without a name the application takes the string AFX_IDS_APP_TITLE.
  explicit CWinApp(const char* lpszAppName = nullptr);
  ~CWinApp() override;

  virtual bool InitInstance();
  virtual int ExitInstance();  // answers the exit status
  virtual int Run();

  void SetRegistryKey(const QString& registryKey);
  void LoadStdProfileSettings(int nMaxMRU = 4);
  virtual void AddToRecentFileList(const QString& path);
  const CRecentFileList* GetRecentFileList() const { return m_pRecentFileList.get(); }

  void AddDocTemplate(CDocTemplate* pTemplate);  // takes it over
  void ParseCommandLine(CCommandLineInfo& rCmdInfo);
  bool ProcessShellCommand(CCommandLineInfo& rCmdInfo);
  virtual CDocument* OpenDocumentFile(const QString& path);
  // The framework's open or save-as dialog; `fileName` proposes the name and receives the choice.
  virtual bool DoPromptFileName(QString& fileName, bool bOpen);

  void OnFileNew();
  void OnFileOpen();

  // The termination signal's way out.
  void OnTerminationSignal();

  // The name, version and command line, before InitInstance (AfxWinMain's first step).
  void InitApplication(const QStringList& arguments);

 private:
  friend int AfxWinMain(CWinApp& app, int argc, char** argv, const ResourceSet& resources);

  QString m_strAppName;
  QStringList m_arguments;
  CSettingsStore m_settings;
  std::unique_ptr<CRecentFileList> m_pRecentFileList;
  std::vector<std::unique_ptr<CDocTemplate>> m_templates;
  int m_nExitCode = 0;
  bool m_bTerminating = false;
};

CWinApp* AfxGetApp();

// Ends every modal dialog and message box that is open, innermost first, as if cancelled.
void AfxEndModalRuns();

// The program's main: makes the Qt application, then runs `app`, the
// program's static application object. Answers 1 when InitInstance fails,
// else ExitInstance's status.
int AfxWinMain(CWinApp& app, int argc, char** argv, const ResourceSet& resources);
