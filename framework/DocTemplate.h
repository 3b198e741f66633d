#pragma once
// Document templates: which document, frame and view classes make up one kind
// of document, and the standard new and open on them. The single-document
// template keeps one document and one frame for the whole run.

#include <QString>

#include "framework/CmdTarget.h"
#include "framework/RuntimeClass.h"

class CDocument;
class CFrameWnd;

// What a frame needs to make its view while it is being created.
struct CCreateContext {
  const CRuntimeClass* m_pNewViewClass = nullptr;
  CDocument* m_pCurrentDoc = nullptr;
};

class CDocTemplate : public CCmdTarget {
 public:
  // Parts of the document string (resource nIDResource), separated by newlines.
  enum DocStringIndex { windowTitle, docName, fileNewName, filterName, filterExt, regFileTypeId, regFileTypeName };

  CDocTemplate(unsigned nIDResource, const CRuntimeClass* pDocClass, const CRuntimeClass* pFrameClass,
               const CRuntimeClass* pViewClass);

  bool GetDocString(QString& rString, DocStringIndex index) const;

  // An empty path makes a new document; otherwise the file is opened. Null on failure.
  virtual CDocument* OpenDocumentFile(const QString& path, bool bMakeVisible = true) = 0;
  virtual void AddDocument(CDocument* pDoc);
  virtual void RemoveDocument(CDocument* pDoc);
  virtual void SetDefaultTitle(CDocument* pDocument);

  CDocument* CreateNewDocument();
  CFrameWnd* CreateNewFrame(CDocument* pDoc);
  void InitialUpdateFrame(CFrameWnd* pFrame, CDocument* pDoc, bool bMakeVisible = true);

 private:
  unsigned m_nIDResource;
  const CRuntimeClass* m_pDocClass;
  const CRuntimeClass* m_pFrameClass;
  const CRuntimeClass* m_pViewClass;
};

class CSingleDocTemplate : public CDocTemplate {
 public:
  using CDocTemplate::CDocTemplate;
  ~CSingleDocTemplate() override;

  CDocument* OpenDocumentFile(const QString& path, bool bMakeVisible = true) override;
  void AddDocument(CDocument* pDoc) override;
  void RemoveDocument(CDocument* pDoc) override;
  CDocument* GetOnlyDocument() const { return m_pOnlyDoc; }

 private:
  CDocument* m_pOnlyDoc = nullptr;
};
