/*
 * Finds message handlers by walking a chain of static tables, starting at the object's own class
 * and ending at the empty root map.
 */
#include "framework/CmdTarget.h"

namespace {
const AFX_MSGMAP_ENTRY kRootEntries[] = {{AfxMsgKind::End, 0u, nullptr, nullptr}};
const AFX_MSGMAP kRootMap{nullptr, kRootEntries};
}  // namespace

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() { return &kRootMap; }
const AFX_MSGMAP* CCmdTarget::GetMessageMap() const { return &kRootMap; }

const AFX_MSGMAP_ENTRY* CCmdTarget::FindEntry(AfxMsgKind kind, unsigned id) const {
  for (const AFX_MSGMAP* map = GetMessageMap(); map != nullptr; map = map->base ? map->base() : nullptr) {
    for (const AFX_MSGMAP_ENTRY* e = map->entries; e->kind != AfxMsgKind::End; ++e) {
      // The first match wins, so a derived class's entry hides its base's. The id counts only for
      // commands.
      if (e->kind == kind && (kind != AfxMsgKind::Command || e->id == id)) return e;
    }
  }
  return nullptr;
}

bool CCmdTarget::OnCmdMsg(unsigned id) {
  const AFX_MSGMAP_ENTRY* e = FindEntry(AfxMsgKind::Command, id);
  // False tells the caller that the command is unhandled.
  if (e == nullptr) return false;
  (this->*(e->command))();
  return true;
}

AFX_PMSG_CTLCOLOR CCmdTarget::FindCtlColorHandler() const {
  const AFX_MSGMAP_ENTRY* e = FindEntry(AfxMsgKind::CtlColor, 0);
  return e ? e->ctlColor : nullptr;
}
