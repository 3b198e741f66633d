/*
 * Builds a window from a dialog template, runs it modally and destroys it when the run ends.
 * Template units become pixels through the dialog font, the controls are created in template
 * order, and the fields are loaded before the window is shown. Button clicks and the window's
 * cancel both arrive as command ids and go through the message map, so derived classes can rebind
 * them. Closing goes through EndDialog, whose argument becomes the result of DoModal. Controls
 * exist only during a run, so anything needed afterwards must have been copied into fields.
 */
#include "framework/Dialog.h"

#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QPalette>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <algorithm>
#include <cmath>

#include "framework/DC.h"
#include "framework/DataExchange.h"
#include "framework/DialogFit.h"
#include "framework/IPAddressCtrl.h"
#include "framework/ListBox.h"
#include "framework/Resources.h"
#include "framework/Translation.h"

// Running dialogs, outermost first; the last one is the innermost.
std::vector<CDialog*> CDialog::s_modalRuns;

// The window of a running dialog: hands its cancel (Esc, the close request)
// to the dialog object as command 2.
class AfxDialogWindow : public QDialog {
 public:
  AfxDialogWindow(CDialog* dialog, QWidget* owner, Qt::WindowFlags flags) : QDialog(owner, flags), m_dialog(dialog) {}
  // The base class's reject is not called, so the window stays open unless the handler of IDCANCEL
  // ends the dialog.
  void reject() override { m_dialog->OnCommand(IDCANCEL); }

 private:
  CDialog* m_dialog;
};

namespace {
constexpr int kModalFrameWidth = 3;
constexpr int kClientEdgeWidth = 2;
const char* const kFallbackFaces[] = {"SimSun", "WenQuanYi Micro Hei", "Noto Sans CJK SC"};

// Rounds to the nearest integer, halves away from zero: 7 * 6 / 4 = 10.5 gives 11. MapDialogRect
// relies on equal inputs giving equal edges.
int MulDiv(int value, int numerator, int denominator) {
  return static_cast<int>(std::lround(static_cast<double>(value) * numerator / denominator));
}

// What a screen reader calls a field: the label just left of it on its row.
QString FieldName(const DialogTemplate& t, const DialogItem& field) {
  const auto overlapsRow = [&field](const DialogItem& other) {
    // Bounds are half open, so an item that ends exactly where the field begins is on another row.
    return other.y < field.y + field.cy && field.y < other.y + other.cy;
  };
  const DialogItem* nearest = nullptr;
  for (const DialogItem& other : t.items) {
    if (&other == &field || other.kind == DialogItemKind::GroupBox || !overlapsRow(other)) continue;
    // Items that reach past the field's left edge are not to its left.
    if (other.x + other.cx > field.x) continue;
    if (!nearest || other.x + other.cx > nearest->x + nearest->cx) nearest = &other;
  }
  // The nearest item is chosen among all kinds first and must then be a label. A field that
  // directly follows another field thus stays unnamed instead of borrowing the label beyond it.
  if (!nearest || nearest->kind != DialogItemKind::Static || !nearest->text) return {};
  QString text = AfxResourceText(nearest->text).trimmed();
  // A separator or number between fields, such as "-", is no name.
  if (std::none_of(text.begin(), text.end(), [](QChar c) { return c.isLetter(); })) return {};
  while (text.endsWith(QChar(u'：')) || text.endsWith(QLatin1Char(':'))) text.chop(1);
  return text;
}

// A label one line tall keeps its whole text on that line, wider than its box
// if need be: wrapped, the rest would fall below the box and be cut off.
QRect FitOneLineLabel(QLabel* label, QRect place) {
  const QFontMetrics metrics(label->font());
  // Room for two lines means the label was meant to wrap, so its place stays as it is.
  if (place.height() >= 2 * metrics.height()) return place;
  label->setWordWrap(false);
  place.setWidth(std::max(place.width(), metrics.horizontalAdvance(label->text())));
  return place;
}

unsigned CtlColorKind(const QWidget* control) {
  if (qobject_cast<const QPushButton*>(control)) return CTLCOLOR_BTN;
  if (qobject_cast<const QListWidget*>(control)) return CTLCOLOR_LISTBOX;
  if (qobject_cast<const QLineEdit*>(control) || dynamic_cast<const AfxIPAddressEdit*>(control)) {
    // A disabled edit asks for its colours as a static, so a handler that tests for CTLCOLOR_EDIT
    // does not see it.
    return control->isEnabled() ? CTLCOLOR_EDIT : CTLCOLOR_STATIC;
  }
  return CTLCOLOR_STATIC;
}

QWidget* CreateControl(const DialogItem& item, QWidget* parent) {
  const QString text = AfxResourceText(item.text);
  switch (item.kind) {
    case DialogItemKind::PushButton: {
      auto* button = new QPushButton(text, parent);
      // Lets Enter press whichever button has the focus; the template's default button answers it
      // otherwise.
      button->setAutoDefault(true);
      button->setDefault((item.style & BS_DEFPUSHBUTTON) != 0);
      return button;
    }
    case DialogItemKind::Edit: {
      auto* edit = new QLineEdit(text, parent);
      edit->setFrame((item.style & WS_BORDER) != 0);
      return edit;
    }
    case DialogItemKind::Static: {
      auto* label = new QLabel(text, parent);
      label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      label->setWordWrap(true);
      return label;
    }
    case DialogItemKind::GroupBox:
      return new QGroupBox(text, parent);
    case DialogItemKind::ListBox: {
      auto* list = new AfxListBoxView(parent);
      list->setVerticalScrollBarPolicy((item.style & WS_VSCROLL) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
      list->setFrameShape((item.style & WS_BORDER) ? QFrame::StyledPanel : QFrame::NoFrame);
      return list;
    }
    case DialogItemKind::IPAddress:
      return new AfxIPAddressEdit(parent);
    case DialogItemKind::Icon: {
      auto* icon = new QLabel(parent);
      if (item.image) icon->setPixmap(QPixmap(item.image));
      return icon;
    }
  }
  return nullptr;
}

void ApplyFocusPolicy(QWidget* control, const DialogItem& item) {
  const bool tabStop = (item.style & WS_TABSTOP) != 0;
  switch (item.kind) {
    case DialogItemKind::Static:
    case DialogItemKind::GroupBox:
    case DialogItemKind::Icon:
      control->setFocusPolicy(Qt::NoFocus);
      break;
    case DialogItemKind::IPAddress:
      // The cast relies on CreateControl making an AfxIPAddressEdit for this kind.
      static_cast<AfxIPAddressEdit*>(control)->SetTabStop(tabStop);
      break;
    default:
      // Without the tab stop style a control is skipped by Tab but still takes the focus on a
      // click.
      control->setFocusPolicy(tabStop ? Qt::StrongFocus : Qt::ClickFocus);
  }
}
}  // namespace

// Lookup starts at the derived class, so its own entry for IDOK or IDCANCEL replaces these.
BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, OnOK)
ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(const DialogTemplate& dialogTemplate, CWnd* pParentWnd)
    : m_template(dialogTemplate), m_pParentWnd(pParentWnd) {}

CDialog::~CDialog() {
  std::erase(s_modalRuns, this);
  // Lets go of the window before it is deleted, so this object does not keep a dangling widget.
  Detach();
  delete m_dialog;
}

CDialog* CDialog::GetInnermostModal() { return s_modalRuns.empty() ? nullptr : s_modalRuns.back(); }

QFont CDialog::DialogFont(const DialogTemplate& dialogTemplate) {
  QFont font;
  QStringList families{QString::fromUtf8(dialogTemplate.fontFace)};
  // Qt tries the families in order, so these serve only when the template's own face is not
  // installed.
  for (const char* face : kFallbackFaces) families << QString::fromUtf8(face);
  font.setFamilies(families);
  const QScreen* screen = QGuiApplication::primaryScreen();
  const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
  // A point is 1/72 inch: 9 points at 96 dpi give 12 pixels.
  font.setPixelSize(static_cast<int>(std::lround(dialogTemplate.fontPoints * dpi / 72.0)));
  return font;
}

QRect CDialog::MapDialogRect(const QFont& font, int x, int y, int cx, int cy) {
  const QFontMetrics metrics(font);
  const int letters = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // The 52 letters divided by 26 give twice the average width, and adding 1 before halving rounds
  // it: 312 pixels give 12, then 13 / 2 = 6.
  const int baseX = (letters / 26 + 1) / 2;
  const int baseY = metrics.height();
  const int left = MulDiv(x, baseX, 4);
  const int top = MulDiv(y, baseY, 8);
  // Right and bottom are scaled from x + cx and y + cy, not from the size, so neighbours meet
  // without a gap. With baseX 6, an item at 7 with width 50 ends before MulDiv(57, 6, 4) = 86,
  // where an item at 57 starts. The -1 is there because QRect's corner points are inclusive.
  return QRect(QPoint(left, top), QPoint(MulDiv(x + cx, baseX, 4) - 1, MulDiv(y + cy, baseY, 8) - 1));
}

void CDialog::CreateFromTemplate(QWidget* owner) {
  const bool captioned = (m_template.style & WS_CAPTION) != 0;
  Qt::WindowFlags flags = Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint;
  flags |= captioned ? (Qt::WindowTitleHint | Qt::CustomizeWindowHint) : Qt::FramelessWindowHint;
  if (captioned && (m_template.style & WS_SYSMENU)) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  m_dialog = new AfxDialogWindow(this, owner, flags);
  // With an owner only its window chain is blocked; without one, the whole application is.
  m_dialog->setWindowModality(owner ? Qt::WindowModal : Qt::ApplicationModal);
  m_dialog->setWindowTitle(AfxResourceText(m_template.caption));
  const QFont font = DialogFont(m_template);
  m_dialog->setFont(font);
  Attach(m_dialog);

  // A popup draws its own modal frame; a captioned window gets its frame from the window manager.
  const bool modalFrame = !captioned && (m_template.style & DS_MODALFRAME);
  const int inset = modalFrame ? kModalFrameWidth : 0;
  const int edge = (m_template.style & WS_EX_CLIENTEDGE) ? kClientEdgeWidth : 0;
  const QRect area = MapDialogRect(font, 0, 0, m_template.cx, m_template.cy);
  // The template size is the client area, so the borders are added outside it: with both, 2 * (3 +
  // 2) = 10 pixels each way.
  const QSize outer(area.width() + 2 * (inset + edge), area.height() + 2 * (inset + edge));
  m_dialog->setFixedSize(outer);
  // Collects each widget between the window and the controls; FitTranslatedTexts must widen all of
  // them together.
  m_framing.clear();
  if (modalFrame) {
    auto* frame = new QFrame(m_dialog);
    frame->setFrameStyle(QFrame::WinPanel | QFrame::Raised);
    frame->setGeometry(QRect(QPoint(0, 0), outer));
    m_framing.push_back(frame);
  }
  QWidget* clientParent = m_dialog;
  if (edge) {
    auto* sunken = new QFrame(m_dialog);
    sunken->setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
    sunken->setGeometry(inset, inset, area.width() + 2 * edge, area.height() + 2 * edge);
    clientParent = sunken;
    m_framing.push_back(sunken);
  }
  auto* client = new QWidget(clientParent);
  // Coordinates are relative to the parent. The sunken frame already sits at `inset`, so inside it
  // only `edge` is left to add.
  client->setGeometry(clientParent == m_dialog ? inset : edge, clientParent == m_dialog ? inset : edge,
                      area.width(), area.height());
  m_framing.push_back(client);

  m_controls.clear();
  m_places.clear();
  for (const DialogItem& item : m_template.items) {
    QWidget* control = CreateControl(item, client);
    if (!control) continue;
    // m_controls and m_places grow in step, one entry per created control; FitTranslatedTexts
    // pairs them by index.
    m_controls.push_back(control);
    // IDC_STATIC marks items without an id of their own, so they cannot be looked up later.
    if (item.id != IDC_STATIC) SetCtrlId(control, item.id);
    m_places.push_back(MapDialogRect(font, item.x, item.y, item.cx, item.cy));
    PlaceControl(control, m_places.back());
    ApplyFocusPolicy(control, item);
    if (auto* button = qobject_cast<QPushButton*>(control)) {
      // The window is the connection's context, so the connection ends with it. The id is copied
      // because the lambda outlives the loop variable.
      QObject::connect(button, &QPushButton::clicked, m_dialog, [this, id = item.id] { OnCommand(id); });
    }
    control->setEnabled((item.style & WS_DISABLED) == 0);
    if (item.kind == DialogItemKind::Edit || item.kind == DialogItemKind::ListBox ||
        item.kind == DialogItemKind::IPAddress) {
      const QString name = FieldName(m_template, item);
      if (auto* ip = dynamic_cast<AfxIPAddressEdit*>(control)) {
        ip->SetFieldNames(name);
      } else if (!name.isEmpty()) {
        control->setAccessibleName(name);
      }
    }
  }
}

void CDialog::PlaceControl(QWidget* control, QRect place) {
  // Setting a label's place goes through here both times, so its width is worked out again from
  // the rectangle passed in.
  if (auto* label = qobject_cast<QLabel*>(control)) place = FitOneLineLabel(label, place);
  control->setGeometry(place);
}

void CDialog::FitTranslatedTexts() {
  std::vector<AfxWidthDemand> demands;
  for (std::size_t i = 0; i < m_controls.size(); ++i) {
    // Measures against the template's rectangle, not the current geometry, which a one-line label
    // may already have outgrown.
    const QRect& place = m_places[i];
    if (const int extra = AfxTextExcess(m_controls[i], place)) {
      // The second value is one past the right edge; QRect::right() would be one less.
      demands.push_back({place.left(), place.left() + place.width(), extra});
    }
  }
  const std::vector<AfxStrip> strips = AfxStripsFor(std::move(demands));
  const int wider = AfxStripsWidth(strips);
  if (!wider) return;
  m_dialog->setFixedSize(m_dialog->width() + wider, m_dialog->height());
  // Adding the same width to every layer keeps the borders as thick as before. Heights do not
  // change.
  for (QWidget* part : m_framing) part->resize(part->width() + wider, part->height());
  for (std::size_t i = 0; i < m_controls.size(); ++i) PlaceControl(m_controls[i], AfxStretched(m_places[i], strips));
}

int CDialog::DoModal() {
  CWnd* main = AfxGetMainWnd();
  QWidget* owner = m_pParentWnd ? m_pParentWnd->GetSafeHwnd() : (main ? main->GetSafeHwnd() : nullptr);
  delete m_dialog;
  // Each run starts with new widgets, so nothing typed in an earlier run survives except through
  // the fields.
  CreateFromTemplate(owner);
  // A false answer leaves the focus where OnInitDialog put it.
  if (OnInitDialog()) FocusFirstTabStop();
  // Only a translation can outgrow the template: the source texts keep its layout exactly.
  if (AfxTextsTranslated()) FitTranslatedTexts();
  // Comes after OnInitDialog, whose exchange attaches member objects to controls; a colour handler
  // can then recognise its own members.
  AskControlColors();

  const QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
  const QRect around = owner ? owner->frameGeometry() : (screen ? screen->availableGeometry() : QRect());
  // Centres on the owner's frame, or on the available screen area when there is no owner. The
  // final size must be known by now, so the fitting comes earlier.
  m_dialog->move(around.center() - QPoint(m_dialog->width() / 2, m_dialog->height() / 2));

  s_modalRuns.push_back(this);
  // Blocks until EndDialog. The window outlives the handler that ended it, because it is deleted
  // only after exec returns.
  const int result = m_dialog->exec();
  std::erase(s_modalRuns, this);
  Detach();
  delete m_dialog;
  // EndDialog tests this pointer, so a call outside a run does nothing.
  m_dialog = nullptr;
  return result;
}

bool CDialog::OnInitDialog() {
  UpdateData(false);
  return true;
}

void CDialog::DoDataExchange(CDataExchange*) {}

bool CDialog::UpdateData(bool bSaveAndValidate) {
  CDataExchange dx(this, bSaveAndValidate);
  DoDataExchange(&dx);
  // False means that a text or value was refused; fields exchanged before the refusal keep their
  // new values.
  return !dx.Failed();
}

void CDialog::EndDialog(int nResult) {
  if (m_dialog) m_dialog->done(nResult);
}

void CDialog::OnOK() {
  // A refused value keeps the dialog open with the focus on the control at fault. OnCancel closes
  // without reading the controls.
  if (UpdateData(true)) EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

// An id that no map binds is dropped silently, so a button without a handler does nothing.
void CDialog::OnCommand(int id) { OnCmdMsg(static_cast<unsigned>(id)); }

void CDialog::FocusFirstTabStop() {
  for (const DialogItem& item : m_template.items) {
    // Items with IDC_STATIC got no control id and could not be found below.
    if (!(item.style & WS_TABSTOP) || (item.style & WS_DISABLED) || item.id == IDC_STATIC) continue;
    if (CWnd* control = GetDlgItem(item.id)) {
      control->SetFocus();
      return;
    }
  }
}

void CDialog::AskControlColors() {
  ApplyCtlColor(m_dialog, CTLCOLOR_DLG);
  for (QWidget* control : m_controls) {
    if (control) ApplyCtlColor(control, CtlColorKind(control));
  }
}

void CDialog::ApplyCtlColor(QWidget* control, unsigned ctlColor) {
  CWnd* wnd = FromHandlePermanent(control);
  CWnd temporary;
  if (!wnd) {
    // Handlers expect a CWnd, so a control without an object of its own borrows this one for the
    // call.
    temporary.Attach(control);
    wnd = &temporary;
  }
  CDC dc;
  const AFX_PMSG_CTLCOLOR handler = FindCtlColorHandler();
  const HBRUSH brush = handler ? (this->*handler)(&dc, wnd, ctlColor) : CWnd::OnCtlColor(&dc, wnd, ctlColor);
  // The control belongs to the dialog and outlives the local object, so the tie is cut first.
  temporary.Detach();

  QPalette palette = control->palette();
  bool changed = false;
  if (const auto color = dc.TextColor()) {
    changed = true;
    // The disabled group is left out, so a disabled control keeps its greyed text.
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
      for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(group, role, AfxColorOf(*color));
      }
    }
  }
  // The background mode decides whether a static's text cell is filled: the
  // other controls paint their own background whatever the mode.
  const bool textCell = qobject_cast<QLabel*>(control) || qobject_cast<QGroupBox*>(control);
  if (textCell) {
    const bool opaque = dc.BkMode() == OPAQUE;
    // In transparent mode the label is not filled and its parent's background shows through.
    control->setAutoFillBackground(opaque);
    if (opaque) {
      palette.setBrush(control->backgroundRole(), brush);
      changed = true;
    }
  }
  // An untouched palette is not set, so the control goes on inheriting from its parent.
  if (changed) control->setPalette(palette);
}
