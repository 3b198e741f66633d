#pragma once
// The program's one document. It holds nothing and reads and writes nothing;
// initialising it opens the discovery channel, and its frame's end stops it.

#include "framework/Document.h"

class COmbrelDoc : public CDocument {
  DECLARE_DYNCREATE(COmbrelDoc)

 public:
  bool OnNewDocument() override;
  void PreCloseFrame(CFrameWnd* pFrame) override;

 protected:
  COmbrelDoc() = default;
};
