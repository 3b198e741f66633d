#pragma once
// Command targets and their message maps: each class holds a static table that
// binds command ids (and the control-colour message) to its own member
// handlers; a lookup walks the table of the class, then those of its bases.

class QBrush;
class CCmdTarget;
class CDC;
class CWnd;

using HBRUSH = QBrush;

// Kinds of control that ask for their colours.
enum : unsigned {
  CTLCOLOR_EDIT = 1,
  CTLCOLOR_LISTBOX = 2,
  CTLCOLOR_BTN = 3,
  CTLCOLOR_DLG = 4,
  CTLCOLOR_STATIC = 6,
};

using AFX_PMSG = void (CCmdTarget::*)();
using AFX_PMSG_CTLCOLOR = HBRUSH (CCmdTarget::*)(CDC*, CWnd*, unsigned);

enum class AfxMsgKind { End, Command, CtlColor };

struct AFX_MSGMAP_ENTRY {
  AfxMsgKind kind;
  unsigned id;  // the command id; unused for the control-colour entry
  AFX_PMSG command;
  AFX_PMSG_CTLCOLOR ctlColor;
};

struct AFX_MSGMAP {
  const AFX_MSGMAP* (*base)();  // null at the root of the chain
  const AFX_MSGMAP_ENTRY* entries;
};

class CCmdTarget {
 public:
  CCmdTarget() = default;
  CCmdTarget(const CCmdTarget&) = delete;
  CCmdTarget& operator=(const CCmdTarget&) = delete;
  virtual ~CCmdTarget() = default;

  // Runs the handler bound to `id` in this object's map chain; false when none is.
  virtual bool OnCmdMsg(unsigned id);

  static const AFX_MSGMAP* GetThisMessageMap();
  virtual const AFX_MSGMAP* GetMessageMap() const;

 protected:
  // The control-colour handler of the most derived class that binds one, or null.
  AFX_PMSG_CTLCOLOR FindCtlColorHandler() const;

 private:
  const AFX_MSGMAP_ENTRY* FindEntry(AfxMsgKind kind, unsigned id) const;
};

#define DECLARE_MESSAGE_MAP()                  \
 public:                                       \
  static const AFX_MSGMAP* GetThisMessageMap(); \
  const AFX_MSGMAP* GetMessageMap() const override;

// The casts below are what makes a derived class's handler callable through the
// table; each entry names a member of `ThisClass`, so a wrong signature fails to compile.
#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                            \
  const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); }      \
  const AFX_MSGMAP* theClass::GetThisMessageMap() {                                       \
    using ThisClass = theClass;                                                           \
    using TheBaseClass = baseClass;                                                       \
    static const AFX_MSGMAP_ENTRY entries[] = {
#define ON_COMMAND(id, memberFxn) \
  {AfxMsgKind::Command, static_cast<unsigned>(id), static_cast<AFX_PMSG>(static_cast<void (ThisClass::*)()>(&ThisClass::memberFxn)), nullptr},
#define ON_WM_CTLCOLOR()                                                                              \
  {AfxMsgKind::CtlColor, 0u, nullptr,                                                                 \
   static_cast<AFX_PMSG_CTLCOLOR>(static_cast<HBRUSH (ThisClass::*)(CDC*, CWnd*, unsigned)>(&ThisClass::OnCtlColor))},
#define END_MESSAGE_MAP()                                       \
  {AfxMsgKind::End, 0u, nullptr, nullptr}                       \
  }                                                             \
  ;                                                             \
  static const AFX_MSGMAP map{&TheBaseClass::GetThisMessageMap, entries}; \
  return &map;                                                  \
  }
