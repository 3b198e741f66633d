/*
 * Ties a view to a Qt widget so that either may be destroyed first. Create builds and attaches the
 * widget, then registers the view with the document. Paint and resize events come back through the
 * widget to OnDraw and OnSize. The side that goes first cuts the link before the other is deleted.
 */
#include "framework/View.h"

#include <QMainWindow>
#include <QPaintEvent>
#include <QResizeEvent>

#include "framework/DC.h"
#include "framework/DocTemplate.h"
#include "framework/Document.h"
#include "framework/FrameWnd.h"
#include "framework/Styles.h"

// The widget of a view: paints through OnDraw, reports sizes through OnSize,
// and takes the view object with it when it goes.
class AfxViewWidget final : public QWidget {
 public:
  AfxViewWidget(CView& view, QWidget* parent) : QWidget(parent), m_view(&view) {}
  ~AfxViewWidget() override {
    if (m_view) m_view->OnWindowGone();
  }
  void Release() { m_view = nullptr; }

 protected:
  void paintEvent(QPaintEvent*) override {
    CDC dc;
    if (m_view) m_view->OnDraw(&dc);
  }
  void resizeEvent(QResizeEvent* event) override {
    if (m_view) m_view->OnSize(SIZE_RESTORED, event->size().width(), event->size().height());
  }

 private:
  CView* m_view;
};

CView::~CView() {
  if (auto* widget = dynamic_cast<AfxViewWidget*>(GetSafeHwnd())) {
    // Without this, the widget's destructor would call OnWindowGone and delete this view a second
    // time.
    widget->Release();
    Detach();
    delete widget;
  }
  if (m_pDocument) m_pDocument->RemoveView(this);
}

void CView::OnWindowGone() {
  // Detached first, so the destructor finds no widget to delete while that widget is already being
  // destroyed.
  Detach();
  delete this;
}

CFrameWnd* CView::GetParentFrame() const {
  for (QWidget* w = GetSafeHwnd() ? GetSafeHwnd()->parentWidget() : nullptr; w; w = w->parentWidget()) {
    if (auto* frame = dynamic_cast<CFrameWnd*>(FromHandlePermanent(w))) return frame;
  }
  return nullptr;
}

bool CView::Create(CWnd* pParentWnd, unsigned nID, CCreateContext* pContext) {
  QWidget* parent = pParentWnd ? pParentWnd->GetSafeHwnd() : nullptr;
  CREATESTRUCT cs{WS_CHILD | WS_VISIBLE, 0, 0, 0, 0};
  if (!parent || !PreCreateWindow(cs)) {
    // The view must come from new, and the caller's pointer is dead after false.
    delete this;
    return false;
  }
  auto* widget = new AfxViewWidget(*this, parent);
  SetCtrlId(widget, static_cast<int>(nID));
  Attach(widget);
  if (auto* main = qobject_cast<QMainWindow*>(parent)) {
    main->setCentralWidget(widget);
  }
  // An override of PreCreateWindow that clears WS_VISIBLE leaves the view hidden.
  widget->setVisible(cs.style & WS_VISIBLE);
  if (pContext && pContext->m_pCurrentDoc) pContext->m_pCurrentDoc->AddView(this);
  return true;
}

bool CView::PreCreateWindow(CREATESTRUCT&) { return true; }

void CView::OnInitialUpdate() {
  if (QWidget* widget = GetSafeHwnd()) widget->update();
}

void CView::OnSize(unsigned, int, int) {}
