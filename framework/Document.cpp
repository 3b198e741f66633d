/*
 * Keeps a document's title, path, modified flag and views, and carries out new, open and save. The
 * save command runs through OnFileSave to DoSave, which asks for a name if there is none and
 * leaves the writing to OnSaveDocument. Title changes reach the frames by way of the views.
 * AddView and RemoveView keep the list and each view's back pointer in step, and the last view to
 * leave may delete the document.
 */
#include "framework/Document.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

#include "framework/DocTemplate.h"
#include "framework/FileName.h"
#include "framework/FrameWnd.h"
#include "framework/MsgBox.h"
#include "framework/RegularFile.h"
#include "framework/StdIds.h"
#include "framework/View.h"
#include "framework/WinApp.h"

namespace {

QString DisplayName(const QString& path) { return AfxDisplayFileName(QFileInfo(path).fileName()); }

}  // namespace

BEGIN_MESSAGE_MAP(CDocument, CCmdTarget)
ON_COMMAND(ID_FILE_SAVE, OnFileSave)
END_MESSAGE_MAP()

CDocument::~CDocument() {
  // The pointers are cleared directly because RemoveView would change the list during the loop and
  // could delete this document again.
  for (CView* view : m_views) view->m_pDocument = nullptr;
  if (m_pDocTemplate) m_pDocTemplate->RemoveDocument(this);
}

void CDocument::SetTitle(const QString& title) {
  m_strTitle = title;
  UpdateFrameTitles();
}

void CDocument::SetPathName(const QString& path, bool bAddToMRU) {
  const QFileInfo info(path);
  // Stored as an absolute path, so a later change of working directory cannot make it mean another
  // file.
  m_strPathName = info.absoluteFilePath();
  SetTitle(DisplayName(path));
  if (bAddToMRU) {
    if (CWinApp* app = AfxGetApp()) app->AddToRecentFileList(m_strPathName);
  }
}

bool CDocument::OnNewDocument() {
  DeleteContents();
  // Without a path, the next save asks for a name.
  m_strPathName.clear();
  SetModifiedFlag(false);
  return true;
}

bool CDocument::OnOpenDocument(const QString& path) {
  // Opened before DeleteContents runs, so a file that cannot be opened leaves the current contents
  // and path alone.
  const std::unique_ptr<QFile> file = AfxOpenRegularFile(path, false);
  if (!file) {
    AfxMessageBox(QCoreApplication::translate("CDocument", "无法打开文档“%1”。").arg(DisplayName(path)));
    return false;
  }
  DeleteContents();
  CArchive archive;
  Serialize(archive);
  SetModifiedFlag(false);
  return true;
}

bool CDocument::OnSaveDocument(const QString& path) {
  const std::unique_ptr<QFile> file = AfxOpenRegularFile(path, true);
  if (!file) {
    AfxMessageBox(QCoreApplication::translate("CDocument", "无法保存文档“%1”。").arg(DisplayName(path)));
    return false;
  }
  CArchive archive;
  Serialize(archive);
  SetModifiedFlag(false);
  return true;
}

void CDocument::PreCloseFrame(CFrameWnd*) {}

void CDocument::Serialize(CArchive&) {}

void CDocument::AssertValid() const {
  Q_ASSERT(std::all_of(m_views.begin(), m_views.end(), [this](const CView* v) { return v->GetDocument() == this; }));
}

bool CDocument::DoSave(const QString& path) {
  QString name = path;
  if (name.isEmpty()) {
    name = m_strTitle;
    CWinApp* app = AfxGetApp();
    if (!app || !app->DoPromptFileName(name, false)) return false;
  }
  if (!OnSaveDocument(name)) return false;
  // Only a name that was asked for, and written successfully, becomes the document's path. A
  // caller that passes its own path gets the file written while the document stays tied to its
  // former one.
  if (path.isEmpty()) SetPathName(name);
  return true;
}

void CDocument::OnFileSave() {
  // An unchanged document that has its file already stands there as it is:
  // writing it again could only lose what the file holds beyond it.
  if (!m_strPathName.isEmpty() && !IsModified()) return;
  DoSave(m_strPathName);
}

void CDocument::AddView(CView* pView) {
  m_views.push_back(pView);
  pView->m_pDocument = this;
}

void CDocument::RemoveView(CView* pView) {
  std::erase(m_views, pView);
  pView->m_pDocument = nullptr;
  // This may destroy the object, so it has to come last, and callers must not touch the document
  // afterwards unless m_bAutoDelete is off.
  if (m_views.empty() && m_bAutoDelete) delete this;
}

void CDocument::UpdateFrameTitles() {
  for (CView* view : m_views) {
    if (CFrameWnd* frame = view->GetParentFrame()) frame->OnUpdateFrameTitle(true);
  }
}
