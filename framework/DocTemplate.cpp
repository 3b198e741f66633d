/*
 * Builds a document with its frame and view from runtime classes, and starts or opens a document
 * in them. On the first call OpenDocumentFile creates the document, then the frame, which learns
 * the view class from the create context; later calls reuse that document and the main window. The
 * contents are reset or loaded before the frame gets its initial update. Template and document
 * point at each other, so whichever goes first must undo the link.
 */
#include "framework/DocTemplate.h"

#include <QCoreApplication>

#include "framework/Document.h"
#include "framework/FrameWnd.h"
#include "framework/MsgBox.h"
#include "framework/Resources.h"
#include "framework/Styles.h"
#include "framework/Trace.h"
#include "framework/View.h"
#include "framework/Wnd.h"

CDocTemplate::CDocTemplate(unsigned nIDResource, const CRuntimeClass* pDocClass, const CRuntimeClass* pFrameClass,
                           const CRuntimeClass* pViewClass)
    : m_nIDResource(nIDResource), m_pDocClass(pDocClass), m_pFrameClass(pFrameClass), m_pViewClass(pViewClass) {}

// A part that the string lacks comes back empty with a true result, so callers must test for that
// too: from "A\nB", docName gives "B" and filterExt nothing. When the string cannot be loaded,
// `rString` is left untouched.
bool CDocTemplate::GetDocString(QString& rString, DocStringIndex index) const {
  QString all;
  if (!AfxLoadString(m_nIDResource, all)) return false;
  rString = all.section(QLatin1Char('\n'), index, index);
  return true;
}

void CDocTemplate::AddDocument(CDocument* pDoc) { pDoc->m_pDocTemplate = this; }

void CDocTemplate::RemoveDocument(CDocument* pDoc) { pDoc->m_pDocTemplate = nullptr; }

void CDocTemplate::SetDefaultTitle(CDocument* pDocument) {
  QString title;
  if (!GetDocString(title, docName) || title.isEmpty()) title = QCoreApplication::translate("CDocTemplate", "无标题");
  pDocument->SetTitle(title);
}

CDocument* CDocTemplate::CreateNewDocument() {
  CCmdTarget* object = m_pDocClass ? m_pDocClass->CreateObject() : nullptr;
  auto* document = dynamic_cast<CDocument*>(object);
  // The cast also fails when the class makes something other than a document; that object is
  // deleted here, since nobody else holds it.
  if (!document) {
    delete object;
    return nullptr;
  }
  AddDocument(document);
  return document;
}

CFrameWnd* CDocTemplate::CreateNewFrame(CDocument* pDoc) {
  CCmdTarget* object = m_pFrameClass ? m_pFrameClass->CreateObject() : nullptr;
  auto* frame = dynamic_cast<CFrameWnd*>(object);
  if (!frame) {
    delete object;
    return nullptr;
  }
  CCreateContext context{m_pViewClass, pDoc};
  if (!frame->LoadFrame(m_nIDResource, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, nullptr, &context)) {
    TRACE("Warning: failed to create the frame of a new document\n");
    delete frame;
    return nullptr;
  }
  return frame;
}

void CDocTemplate::InitialUpdateFrame(CFrameWnd* pFrame, CDocument* pDoc, bool bMakeVisible) {
  pFrame->InitialUpdateFrame(pDoc, bMakeVisible);
}

CSingleDocTemplate::~CSingleDocTemplate() {
  // Clears the document's pointer to this template, which its destructor would otherwise call
  // through after the template is gone.
  if (m_pOnlyDoc) CSingleDocTemplate::RemoveDocument(m_pOnlyDoc);
}

void CSingleDocTemplate::AddDocument(CDocument* pDoc) {
  CDocTemplate::AddDocument(pDoc);
  m_pOnlyDoc = pDoc;
}

void CSingleDocTemplate::RemoveDocument(CDocument* pDoc) {
  CDocTemplate::RemoveDocument(pDoc);
  if (m_pOnlyDoc == pDoc) m_pOnlyDoc = nullptr;
}

CDocument* CSingleDocTemplate::OpenDocumentFile(const QString& path, bool bMakeVisible) {
  CDocument* document = m_pOnlyDoc;
  CFrameWnd* frame = nullptr;
  const bool created = document == nullptr;
  if (created) {
    document = CreateNewDocument();
    if (!document) {
      AfxMessageBox(QCoreApplication::translate("CDocTemplate", "创建空文档失败。"));
      return nullptr;
    }
    // A frame that fails half-way takes its views with it; they must not take the document.
    const bool autoDelete = document->m_bAutoDelete;
    document->m_bAutoDelete = false;
    frame = CreateNewFrame(document);
    // Restored before the frame is put to use: the DestroyWindow calls below count on the document
    // going with its last view.
    document->m_bAutoDelete = autoDelete;
    if (!frame) {
      AfxMessageBox(QCoreApplication::translate("CDocTemplate", "创建空文档失败。"));
      // The document's destructor calls RemoveDocument, which resets m_pOnlyDoc, so the next call
      // starts afresh.
      delete document;
      return nullptr;
    }
  } else {
    // An existing document is shown by the main window; if that is no frame, the call fails
    // without a message.
    frame = dynamic_cast<CFrameWnd*>(AfxGetMainWnd());
    if (!frame) return nullptr;
  }

  if (path.isEmpty()) {
    SetDefaultTitle(document);
    if (!document->OnNewDocument()) {
      if (created) frame->DestroyWindow();  // takes the document with it
      return nullptr;
    }
  } else {
    if (!document->OnOpenDocument(path)) {
      // Only a frame made in this call is torn down; one that was already up stays after a failed
      // open.
      if (created) frame->DestroyWindow();
      return nullptr;
    }
    // Set only after a successful open, so a file that failed changes neither the title nor the
    // recent files.
    document->SetPathName(path);
  }

  // Later calls find the frame through the main window, so the first one has to be registered
  // there.
  if (created && !AfxGetMainWnd()) AfxSetMainWnd(frame);
  InitialUpdateFrame(frame, document, bMakeVisible);
  return document;
}
