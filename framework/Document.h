#pragma once
// A document: the data behind one or more views, with a title, the file it is
// tied to, and reading and writing through Serialize.

#include <QString>
#include <vector>

#include "framework/CmdTarget.h"
#include "framework/RuntimeClass.h"

class CDocTemplate;
class CFrameWnd;
class CView;

// What Serialize is handed. No document here keeps anything in its file, so
// it carries neither the file nor the direction.
class CArchive {};

class CDocument : public CCmdTarget {
 public:
  CDocument() = default;
  ~CDocument() override;

  const QString& GetTitle() const { return m_strTitle; }
  virtual void SetTitle(const QString& title);
  // Ties the document to a file: its display name becomes the title.
  virtual void SetPathName(const QString& path, bool bAddToMRU = true);
  const QString& GetPathName() const { return m_strPathName; }
  bool IsModified() const { return m_bModified; }
  void SetModifiedFlag(bool bModified = true) { m_bModified = bModified; }
  const std::vector<CView*>& GetViews() const { return m_views; }

  virtual bool OnNewDocument();
  virtual bool OnOpenDocument(const QString& path);
  virtual bool OnSaveDocument(const QString& path);
  // A frame showing this document is about to go, while the event loop still runs.
  virtual void PreCloseFrame(CFrameWnd* pFrame);
  virtual void DeleteContents() {}
  virtual void Serialize(CArchive& ar);
  virtual void AssertValid() const;

  // Writes to `path`, or asks for a name first when it is empty.
  bool DoSave(const QString& path);

  // Deleted when its last view goes.
  bool m_bAutoDelete = true;

 protected:
  void OnFileSave();

  DECLARE_MESSAGE_MAP()

 private:
  friend class CView;
  friend class CDocTemplate;
  void AddView(CView* pView);
  void RemoveView(CView* pView);
  void UpdateFrameTitles();

  QString m_strTitle;
  QString m_strPathName;
  CDocTemplate* m_pDocTemplate = nullptr;
  std::vector<CView*> m_views;
  bool m_bModified = false;
};

#ifdef NDEBUG
#define ASSERT_VALID(p) ((void)0)
#else
#define ASSERT_VALID(p)  \
  do {                   \
    Q_ASSERT((p) != nullptr); \
    (p)->AssertValid();  \
  } while (false)
#endif
