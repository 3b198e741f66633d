#pragma once
// A view: the child window that fills a frame's client area and shows its
// document. The frame makes it through its run-time class.

#include "framework/RuntimeClass.h"
#include "framework/Wnd.h"

class CDC;
class CDocument;
class CFrameWnd;
struct CCreateContext;
struct CREATESTRUCT;

// OnSize types.
enum : unsigned { SIZE_RESTORED = 0 };

class CView : public CWnd {
 public:
  ~CView() override;

  CDocument* GetDocument() const { return m_pDocument; }
  CFrameWnd* GetParentFrame() const;

  // Makes the window as the child `nID` of `pParentWnd`; false (and the object
  // deleted) on failure.
  virtual bool Create(CWnd* pParentWnd, unsigned nID, CCreateContext* pContext);
  virtual bool PreCreateWindow(CREATESTRUCT& cs);
  virtual void OnInitialUpdate();
  virtual void OnDraw(CDC* pDC) = 0;
  virtual void OnSize(unsigned nType, int cx, int cy);

 private:
  friend class CDocument;
  friend class AfxViewWidget;
  void OnWindowGone();

  CDocument* m_pDocument = nullptr;
};
