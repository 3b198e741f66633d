#include "framework/WinApp.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "framework/DocTemplate.h"
#include "framework/Document.h"
#include "framework/FileName.h"
#include "framework/FrameWnd.h"
#include "framework/Resources.h"
#include "framework/StdIds.h"
#include "framework/TerminationSignals.h"
#include "framework/Translation.h"
#include "framework/Wnd.h"

namespace {

CWinApp* g_app = nullptr;

// Every text is Simplified Chinese: without a font that has its characters
// every text is boxes, and nothing else would say why.
void CheckChineseFont() {
  if (!QFontDatabase::families(QFontDatabase::SimplifiedChinese).isEmpty()) return;
  std::fputs("No installed font covers Simplified Chinese, so the texts show as boxes: "
             "install one (the Debian package fonts-wqy-microhei)\n",
             stderr);
}

// Set while the application runs: an exit() then comes from inside the run,
// as the toolkit's when the display has gone away.
std::atomic<bool> g_running{false};

// Such an exit would destroy the program's static objects under its worker
// threads, which still use them (the process then died of a segmentation
// fault): the process ends at once instead, with the status asked for.
// Handing the run's parts to the application object does not spare this: it
// is a static object too, and exit() destroys it with all it owns, under the
// same live widgets and workers.
void EndAtOnceWhileRunning(int status, void*) {
  if (!g_running.load()) return;
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace

void CCommandLineInfo::ParseParam(const QString& param, bool bFlag, bool) {
  if (bFlag || !m_strFileName.isEmpty()) return;
  m_strFileName = param;
  m_nShellCommand = FileOpen;
}

CWinApp::CWinApp(const char* lpszAppName) : m_strAppName(lpszAppName ? QString::fromUtf8(lpszAppName) : QString()) {
  g_app = this;
}

CWinApp::~CWinApp() {
  m_templates.clear();
  if (g_app == this) g_app = nullptr;
}

CWinApp* AfxGetApp() { return g_app; }

void CWinApp::InitApplication(const QStringList& arguments) {
  m_arguments = arguments;
  if (m_strAppName.isEmpty()) AfxLoadString(AFX_IDS_APP_TITLE, m_strAppName);
  if (m_strAppName.isEmpty() && !arguments.isEmpty()) m_strAppName = QFileInfo(arguments.front()).baseName();
  QCoreApplication::setApplicationName(m_strAppName);
  if (const ResourceSet* resources = AfxGetResources()) {
    const auto& v = resources->version.fileVersion;
    QCoreApplication::setApplicationVersion(QStringLiteral("%1.%2.%3.%4").arg(v[0]).arg(v[1]).arg(v[2]).arg(v[3]));
  }
}

bool CWinApp::InitInstance() { return true; }

int CWinApp::ExitInstance() {
  if (m_pRecentFileList) m_pRecentFileList->WriteList(m_settings);
  return m_nExitCode;
}

int CWinApp::Run() {
  // A main window that went during start-up (a termination signal) leaves nothing to run.
  if (AfxGetMainWnd() && !m_bTerminating) m_nExitCode = QApplication::exec();
  if (CWnd* main = AfxGetMainWnd()) main->DestroyWindow();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return ExitInstance();
}

void CWinApp::SetRegistryKey(const QString& registryKey) { m_settings.SetKey(registryKey, m_strAppName); }

void CWinApp::LoadStdProfileSettings(int nMaxMRU) {
  m_pRecentFileList = std::make_unique<CRecentFileList>(QStringLiteral("Recent File List"), QStringLiteral("File%d"),
                                                        nMaxMRU);
  m_pRecentFileList->ReadList(m_settings);
}

void CWinApp::AddToRecentFileList(const QString& path) {
  if (m_pRecentFileList) m_pRecentFileList->Add(path);
}

void CWinApp::AddDocTemplate(CDocTemplate* pTemplate) { m_templates.emplace_back(pTemplate); }

void CWinApp::ParseCommandLine(CCommandLineInfo& rCmdInfo) {
  for (qsizetype i = 1; i < m_arguments.size(); ++i) {
    const QString& argument = m_arguments[i];
    const bool flag = argument.startsWith(QLatin1Char('-'));
    rCmdInfo.ParseParam(flag ? argument.mid(1) : argument, flag, i + 1 == m_arguments.size());
  }
}

bool CWinApp::ProcessShellCommand(CCommandLineInfo& rCmdInfo) {
  switch (rCmdInfo.m_nShellCommand) {
    case CCommandLineInfo::FileNew:
      if (!OnCmdMsg(ID_FILE_NEW)) OnFileNew();
      return AfxGetMainWnd() != nullptr;
    case CCommandLineInfo::FileOpen:
      return OpenDocumentFile(rCmdInfo.m_strFileName) != nullptr && AfxGetMainWnd() != nullptr;
    case CCommandLineInfo::FileNothing:
      return true;
  }
  return false;
}

CDocument* CWinApp::OpenDocumentFile(const QString& path) {
  return m_templates.empty() ? nullptr : m_templates.front()->OpenDocumentFile(path);
}

void CWinApp::OnFileNew() {
  if (!m_templates.empty()) m_templates.front()->OpenDocumentFile(QString());
}

void CWinApp::OnFileOpen() {
  QString name;
  if (DoPromptFileName(name, true)) OpenDocumentFile(name);
}

bool CWinApp::DoPromptFileName(QString& fileName, bool bOpen) {
  CWnd* main = AfxGetMainWnd();
  const QString caption =
      bOpen ? QCoreApplication::translate("CWinApp", "打开") : QCoreApplication::translate("CWinApp", "另存为");
  QFileDialog dialog(main ? main->GetSafeHwnd() : nullptr, caption);
  // The framework's own dialog, the same on every desktop (and drivable by tests).
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(bOpen ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
  dialog.setFileMode(bOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
  dialog.setNameFilter(QCoreApplication::translate("CWinApp", "所有文件 (*)"));
  dialog.setWindowModality(Qt::ApplicationModal);
  if (!fileName.isEmpty()) dialog.selectFile(fileName);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  fileName = dialog.selectedFiles().front();
  return !fileName.isEmpty();
}

void CWinApp::OnTerminationSignal() {
  if (m_bTerminating) return;
  m_bTerminating = true;
  if (auto* frame = dynamic_cast<CFrameWnd*>(AfxGetMainWnd())) {
    frame->CloseWhenUnwound();
  } else {
    AfxEndModalRuns();
  }
}

void AfxEndModalRuns() {
  QWidget* previous = nullptr;
  while (QWidget* modal = QApplication::activeModalWidget()) {
    if (modal == previous) break;  // it would not end
    previous = modal;
    if (auto* dialog = qobject_cast<QDialog*>(modal)) {
      dialog->reject();
    } else {
      modal->close();
    }
  }
}

int AfxWinMain(CWinApp& theApp, int argc, char** argv, const ResourceSet& resources) {
  // Held back until the handler is in place, so a termination signal during
  // Qt's own start-up also ends the program through the clean path.
  sigset_t termination;
  sigemptyset(&termination);
  sigaddset(&termination, SIGTERM);
  sigaddset(&termination, SIGINT);
  pthread_sigmask(SIG_BLOCK, &termination, nullptr);
  CWinApp* app = &theApp;
  // After every static object's construction, so it runs before their destruction.
  static const bool endsAtOnce = on_exit(EndAtOnceWhileRunning, nullptr) == 0;
  (void)endsAtOnce;
  AfxSetResources(&resources);
  QApplication qapp(argc, argv);
  // The run ends with the main window, not with the last window closed (a
  // message box before the main window exists would end it too early).
  QApplication::setQuitOnLastWindowClosed(false);
  // The program's texts and the toolkit's (file dialogs, message-box buttons) in one language.
  AfxTranslators translators(resources.translations);
  CheckChineseFont();
  // Qt has taken its own options out of argv; the rest keep their bytes.
  app->InitApplication(AfxDecodeArguments(argc, argv));
  int status = 1;
  {
    AfxTerminationSignals handler([app] { app->OnTerminationSignal(); });
    pthread_sigmask(SIG_UNBLOCK, &termination, nullptr);
    g_running = true;
    const bool started = app->InitInstance();
    if (started) status = app->Run();
    g_running = false;
    if (!started) {
      if (CWnd* main = AfxGetMainWnd()) main->DestroyWindow();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      app->ExitInstance();
    }
  }
  app->m_templates.clear();
  return status;
}
