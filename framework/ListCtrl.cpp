#include "framework/ListCtrl.h"

#include <QCoreApplication>
#include <QAbstractTableModel>
#include <QBasicTimer>
#include <QHeaderView>
#include <QHelpEvent>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QPersistentModelIndex>
#include <QPaintEvent>
#include <QScreen>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStringList>
#include <QTableView>
#include <QToolTip>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <numeric>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/ListDelegate.h"
#include "framework/ListScrollBar.h"
#include "framework/UiThread.h"

// The texts of one item in a single block, so that a row costs one
// allocation: the number of texts, one end offset per text, then the texts
// one after the other in UTF-8, which is what the program hands over; a text
// becomes a QString only when it is read.
class AfxListRow {
 public:
  explicit AfxListRow(std::span<const std::string_view> texts) { Assign(texts); }

  int Count() const { return static_cast<int>(Slot(0)); }

  // A column outside the stored texts answers an empty view, which is how a short row reads in the
  // columns it has no text for. The view points into the block, so it is good only until the next
  // Set or InsertEmpty.
  std::string_view Utf8(int column) const {
    if (column < 0 || column >= Count()) return {};
    // Slot 0 is the count and not an offset, so the first text starts at 0 by rule. With the texts
    // "ab", "c" and "" the slots are 3, 2, 3, 3, and column 1 runs from Slot(1) = 2 to Slot(2) =
    // 3, the one byte "c".
    const std::uint32_t begin = column == 0 ? 0 : Slot(column);
    return {Bytes() + begin, Slot(column + 1) - begin};
  }

  QString Text(int column) const {
    const std::string_view text = Utf8(column);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  }

  void Set(int column, const QString& text) {
    // Kept in a local because the view stored in `texts` points into it until Assign has copied
    // the bytes.
    const QByteArray utf8 = text.toUtf8();
    std::vector<std::string_view> texts = All();
    // A row grows only as far as it is written: setting column 4 of a row with two texts makes
    // five, with columns 2 and 3 empty. The column must not be negative, which the model checks
    // before it calls.
    if (texts.size() <= static_cast<std::size_t>(column)) texts.resize(static_cast<std::size_t>(column) + 1);
    texts[static_cast<std::size_t>(column)] = std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    Assign(texts);
  }

  // The column must lie within 0 to Count(), since it becomes an iterator position. Texts from
  // there on move one column to the right.
  void InsertEmpty(int column) {
    std::vector<std::string_view> texts = All();
    texts.insert(texts.begin() + column, std::string_view());
    Assign(texts);
  }

 private:
  // Slot 0 holds the count; slot i (1..count) the end of text i-1.
  std::uint32_t Slot(int slot) const {
    std::uint32_t value;
    // Copied out with memcpy because the block is an array of char, which may not be read through
    // a pointer to a 32-bit integer.
    std::memcpy(&value, m_block.get() + static_cast<std::size_t>(slot) * sizeof value, sizeof value);
    return value;
  }
  const char* Bytes() const { return m_block.get() + (static_cast<std::size_t>(Count()) + 1) * sizeof(std::uint32_t); }

  std::vector<std::string_view> All() const {
    std::vector<std::string_view> texts;
    for (int c = 0; c < Count(); ++c) texts.push_back(Utf8(c));
    return texts;
  }

  // `texts` may point into the block it replaces.
  void Assign(std::span<const std::string_view> texts) {
    // One slot for the count and one per text. "ab", "c" and "" need a header of 4 * 4 = 16 bytes
    // and 3 bytes of text, a block of 19.
    const std::size_t header = (texts.size() + 1) * sizeof(std::uint32_t);
    std::size_t length = 0;
    for (const std::string_view t : texts) length += t.size();
    auto block = std::make_unique_for_overwrite<char[]>(header + length);
    const auto put = [&block](std::size_t slot, std::size_t value) {
      const auto v = static_cast<std::uint32_t>(value);
      std::memcpy(block.get() + slot * sizeof v, &v, sizeof v);
    };
    put(0, texts.size());
    std::size_t end = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      // An empty view may carry a null pointer, which memcpy does not accept even for a length of
      // 0.
      if (!texts[i].empty()) std::memcpy(block.get() + header + end, texts[i].data(), texts[i].size());
      // Adds the length first and stores the sum, so the slot holds where text i ends, which is
      // also where text i+1 begins.
      put(i + 1, end += texts[i].size());
    }
    // The old block is released only here, after the last copy. Releasing it earlier would leave
    // the views that All() took from it dangling.
    m_block = std::move(block);
  }

  std::unique_ptr<char[]> m_block;
};

// The items of one list: row 0 on top. Rows hold as many texts as they were
// given; a missing subitem reads as empty.
// Rows inserted at the top in hand-overs that come one after the other (a
// burst of reports) are told to the view once, before the UI thread turns to
// anything else: until then the view sees the rows below them, which is all it
// was told of. The control's own calls see every row (they tell first).
class AfxListModel final : public QAbstractTableModel {
 public:
  // `handOver`: the one whose runs of hand-overs the rows inserted are held back for.
  AfxListModel(QObject* parent, platform::HandOver& handOver) : QAbstractTableModel(parent), m_handOver(handOver) {}
  // A pending notice carries a bare pointer to this model, so it is withdrawn before the model
  // goes. Notices are asked for on the UI thread alone, as in InsertRow.
  ~AfxListModel() override {
    if (AfxIsUiThread()) m_handOver.DropNotice(this);
  }

  // Rows as the view knows them.
  int rowCount(const QModelIndex& parent = {}) const override {
    // The list is flat: a valid parent has no children. With five rows stored and two held back
    // the view is told three.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size() - m_heldRows);
  }
  int columnCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(m_headings.size());
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid()) return {};
    switch (role) {
      case Qt::DisplayRole:
      case Qt::AccessibleTextRole:
        // The view counts from below the held rows, so its row number is shifted by them. With two
        // rows held, the view's row 0 is m_rows[2].
        return StoredText(static_cast<std::size_t>(index.row()) + m_heldRows, index.column());
      case Qt::BackgroundRole:
        return m_textBk.isValid() ? QVariant(m_textBk) : QVariant();
      case Qt::TextAlignmentRole:
        return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
      default:
        return {};
    }
  }

  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
    if (role == Qt::DisplayRole) return m_headings[static_cast<std::size_t>(section)];
    if (role == Qt::TextAlignmentRole) return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
  }

  Qt::ItemFlags flags(const QModelIndex& index) const override {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
  }

  // What follows answers and changes every row: the control tells the view first.

  // Shows the view the rows held back from it; `handed`: at the hand-overs' notice, as a burst's rows come.
  void ShowHeldRows(bool handed = false) {
    if (m_heldRows == 0) return;
    m_telling = handed;
    beginInsertRows({}, 0, static_cast<int>(m_heldRows) - 1);
    m_heldRows = 0;
    endInsertRows();
    m_telling = false;
  }
  // True while the rows being inserted are told at the hand-overs' notice.
  bool TellingHanded() const { return m_telling; }

  int Count() const { return static_cast<int>(m_rows.size()); }

  QString Text(int row, int column) const {
    if (row < 0 || row >= Count()) return {};
    return StoredText(static_cast<std::size_t>(row), column);
  }

  int InsertColumn(int column, const QString& heading) {
    // Held rows are announced first, so that the view learns of rows and columns as two separate
    // changes and not of one inside the other.
    ShowHeldRows();
    column = std::clamp(column, 0, columnCount());
    beginInsertColumns({}, column, column);
    m_headings.insert(m_headings.begin() + column, heading);
    for (auto& row : m_rows) {
      // A row that ends before the new column stays as it is, since its missing texts already read
      // as empty. A longer one must shift, or its texts would stand under the wrong headings.
      if (column < row.Count()) row.InsertEmpty(column);
    }
    endInsertColumns();
    return column;
  }

  int InsertRow(int row, std::span<const std::string_view> texts) {
    row = std::clamp(row, 0, Count());
    if (row == 0 && AfxIsUiThread() &&
        m_handOver.DeferNotice(this, [](void* model) { static_cast<AfxListModel*>(model)->ShowHeldRows(true); })) {
      m_rows.emplace_front(texts);
      ++m_heldRows;
      return 0;
    }
    ShowHeldRows();
    beginInsertRows({}, row, row);
    if (row == 0) {
      m_rows.emplace_front(texts);
    } else {
      m_rows.emplace(m_rows.begin() + row, texts);
    }
    endInsertRows();
    return row;
  }

  bool SetText(int row, int column, const QString& text) {
    // Comes before the range check, since rowCount() leaves held rows out and would refuse the
    // last rows of the list while some are held.
    ShowHeldRows();
    if (row < 0 || row >= rowCount() || column < 0 || column >= columnCount()) return false;
    m_rows[static_cast<std::size_t>(row)].Set(column, text);
    const QModelIndex cell = index(row, column);
    emit dataChanged(cell, cell, {Qt::DisplayRole});
    return true;
  }

  void Clear() {
    beginResetModel();
    std::deque<AfxListRow>().swap(m_rows);  // its map too, sized for the most rows it held
    m_heldRows = 0;
    endResetModel();
  }

  void SetTextBk(const QColor& color) {
    ShowHeldRows();
    m_textBk = color;
    if (rowCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1), {Qt::BackgroundRole});
  }

 private:
  QString StoredText(std::size_t row, int column) const {
    if (row >= m_rows.size() || column < 0) return {};
    return m_rows[row].Text(column);
  }

  std::vector<QString> m_headings;
  std::deque<AfxListRow> m_rows;
  std::size_t m_heldRows = 0;  // rows at the top held back from the view
  bool m_telling = false;
  platform::HandOver& m_handOver;
  QColor m_textBk;
};

// The widget of a list control: hands its mouse messages to the control
// object first; the object's base handler passes them back for Qt's own handling.
//
// A burst's rows are laid out and painted at most once a frame: rows handed
// over within a frame of the last paint wait for the frame's end, and are
// then moved in and painted together. Input acts on what the screen shows:
// the layout is done first, and a point is taken to where the row the screen
// shows there now lies (rows inserted above it since the last paint moved it
// down, whether their paint waits for the frame's end or follows their
// layout at once). Until a clear is painted, the screen shows rows the list
// no longer holds and none of those it holds since: every point is then
// taken to one on no row.
class AfxListView final : public QTableView {
 public:
  AfxListView(CListCtrl& owner, QWidget* parent) : QTableView(parent), m_owner(owner) {}

  // Where the row that the screen shows at `point` now lies. A hidden list,
  // painted never, answers the rows it holds.
  QPoint ToShownRow(QPoint point) const {
    if (m_clearUnpainted) return {point.x(), -verticalOffset() - 1};  // above the first row
    if (m_scrolledUnpainted || !isVisible() || !m_unpainted || m_unpainted->row < 0 || !RowsAlike()) return point;
    const int height = verticalHeader()->defaultSectionSize();
    const int shownRow = (point.y() + verticalOffset()) / height;
    return shownRow >= m_unpainted->row ? point + QPoint(0, m_unpainted->rows * height) : point;
  }

  // A fresh, hidden row header of fixed rows. After a clear it takes the old
  // one's place, which keeps storage for every row the list ever held.
  void RenewRowHeader() {
    auto* header = new QHeaderView(Qt::Vertical, this);
    header->hide();
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setDefaultSectionSize(fontMetrics().height() + 4);
    setVerticalHeader(header);
  }

  // Gives Qt the event that Dispatch stored, and does nothing outside a dispatch. The pointer is
  // cleared before Qt runs, so a handler that calls its base twice has the event handled once.
  void DefaultMouse() {
    if (!m_current) return;
    QMouseEvent* event = m_current;
    m_current = nullptr;
    if (event->type() == QEvent::MouseButtonDblClick) {
      QTableView::mouseDoubleClickEvent(event);
    } else {
      QTableView::mousePressEvent(event);
      if (event->button() == Qt::LeftButton) MarkCurrent();
    }
  }

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    AtShownRow(event, [this, point = event->position().toPoint()](QMouseEvent* shown) {
      if (shown->button() != Qt::LeftButton) return QTableView::mouseDoubleClickEvent(shown);
      Dispatch(shown, point, &AfxListView::CallDblClk);
    });
  }

  void mousePressEvent(QMouseEvent* event) override {
    AtShownRow(event, [this, point = event->position().toPoint()](QMouseEvent* shown) {
      NoteAnchor(shown);
      if (shown->button() == Qt::RightButton) return Dispatch(shown, point, &AfxListView::CallRButtonDown);
      QTableView::mousePressEvent(shown);
      if (shown->button() == Qt::LeftButton) MarkCurrent();
    });
  }

  // A release ends a press on a selected row by selecting the row under it,
  // and a move with a button held selects from the press to the row under it.
  // A move with none acts on no row: it neither waits for nor hastens a layout.
  void mouseMoveEvent(QMouseEvent* event) override {
    if (event->buttons() == Qt::NoButton) return QTableView::mouseMoveEvent(event);
    AtShownRow(event, [this](QMouseEvent* shown) {
      SetDuring(m_dragging, true, [&] { QTableView::mouseMoveEvent(shown); });
    });
  }

  void mouseReleaseEvent(QMouseEvent* event) override {
    AtShownRow(event, [this](QMouseEvent* shown) { QTableView::mouseReleaseEvent(shown); });
  }

  // A drag selects from the point of its press, which stays where it was in
  // the list while rows inserted above move the row pressed down: the
  // selection starts from that row, wherever it lies now.
  void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override {
    if (!m_dragging || !m_anchor.isValid() || m_anchor.row() == m_anchorRow)
      return QTableView::setSelection(rect, command);
    const int by = rowViewportPosition(m_anchor.row()) - rowViewportPosition(m_anchorRow);
    QTableView::setSelection(QRect(rect.topLeft() + QPoint(0, by), rect.bottomRight()), command);
  }

  // A clear's rows stay on the screen until its paint. A hidden list gets no
  // input, and its hit test answers the rows it holds.
  void reset() override {
    QTableView::reset();
    m_clearUnpainted = isVisible();
  }

  bool viewportEvent(QEvent* event) override {
    if (event->type() != QEvent::ToolTip) return QTableView::viewportEvent(event);
    const auto* help = static_cast<QHelpEvent*>(event);
    const QPoint shown = ToShownRow(help->pos());
    LayOutPaced();
    const QModelIndex at = indexAt(shown);
    const QString tip = at.isValid() ? m_owner.OnGetInfoTip(at.row()) : QString();
    if (tip.isEmpty()) {
      QToolTip::hideText();
      event->ignore();
    } else {
      QToolTip::showText(help->globalPos(), tip, viewport(), visualRect(at));
    }
    return true;
  }

  void keyPressEvent(QKeyEvent* event) override {
    LayOutPaced();  // a key moves from the current row, which keeps its item, by what is laid out
    const QModelIndex before = currentIndex();
    QTableView::keyPressEvent(event);
    if (currentIndex() != before) MarkCurrent();
  }

  // Rows inserted move the rows drawn below them down: the pixels already
  // drawn are moved instead of the whole viewport being repainted, so that a
  // row at the top costs the paint of one row, and a row below the view none.
  void rowsInserted(const QModelIndex& parent, int start, int end) override {
    QTableView::rowsInserted(parent, start, end);
    const Shift inserted{start, end - start + 1, static_cast<const AfxListModel*>(model())->TellingHanded()};
    Add(m_shift, inserted);
    Add(m_unpainted, inserted);
  }

  void doItemsLayout() override {
    if (m_droppingDelayed || (m_mayPace && PaceLayout())) return;
    m_frameEnd.stop();
    m_laidOut = true;
    const std::optional<Shift> shift = std::exchange(m_shift, std::nullopt);
    const int rows = model() ? model()->rowCount() : 0;
    const int columns = model() ? model()->columnCount() : 0;
    // Only when nothing but those rows changed since the last layout (no reset, removal or column).
    const bool onlyInserted = shift && shift->row >= 0 && rows == m_laidOutRows + shift->rows &&
                              columns == m_laidOutColumns && isVisible();
    m_laidOutRows = rows;
    m_laidOutColumns = columns;
    if (!onlyInserted) return QTableView::doItemsLayout();
    DropDelayedLayout();
    if (SetRowRange()) return MoveRowsDown(*shift);
    const QSize size = viewport()->size();
    const int offset = verticalOffset();
    updateGeometries();
    // A viewport resized (a scroll bar shown) or scrolled is repainted whole anyway.
    if (viewport()->size() != size || verticalOffset() != offset) return viewport()->update();
    MoveRowsDown(*shift);
  }

  void timerEvent(QTimerEvent* event) override {
    m_laidOut = false;
    if (event->timerId() == m_frameEnd.timerId()) {
      doItemsLayout();
    } else {
      // The table's delayed layout is the one timer of the view's that lays it out.
      const QScopedValueRollback pacing(m_mayPace, true);
      QTableView::timerEvent(event);
    }
    // What a layout moved in is painted now, before more rows come (the
    // window's paint waits behind the hand-overs' drains): a paint after them
    // would draw rows that the next layout moves again.
    if (std::exchange(m_laidOut, false)) QCoreApplication::sendPostedEvents(window(), QEvent::UpdateRequest);
  }

  // The view's own paint lays out what is due first: a burst's layout still waits for its frame.
  bool event(QEvent* event) override {
    if (event->type() != QEvent::Paint) return QTableView::event(event);
    const QScopedValueRollback pacing(m_mayPace, true);
    return QTableView::event(event);
  }

  void paintEvent(QPaintEvent* event) override {
    // Drawn with rows that the layout has not moved in yet: it must repaint them, not move them further.
    if (m_shift) m_shift->row = -1;
    if (!m_frameEnd.isActive() || (QRegion(viewport()->rect()) - event->region()).isEmpty()) {
      m_lastPaint = std::chrono::steady_clock::now();
      m_unpainted.reset();
      m_scrolledUnpainted = false;
      m_clearUnpainted = false;
    }
    QTableView::paintEvent(event);
  }

  // Scrolling moves the pixels drawn, which must be those of the rows laid out.
  void scrollContentsBy(int dx, int dy) override {
    LayOutPaced();
    m_scrolledUnpainted = true;
    QTableView::scrollContentsBy(dx, dy);
  }

 private:
  struct Shift {
    int row;   // the first row inserted; -1: rows inserted in more than one place
    int rows;  // how many, one after the other from `row`
    bool handed;  // all told at the hand-overs' notice
  };

  static void Add(std::optional<Shift>& shift, const Shift& inserted) {
    if (!shift) {
      shift = inserted;
    } else if (inserted.row == shift->row) {
      shift->rows += inserted.rows;  // a burst at the top, row by row
      shift->handed = shift->handed && inserted.handed;
    } else {
      shift = Shift{-1, 0, false};  // nothing to move by: repainted whole
    }
  }

  // True when the layout of a burst's rows waits for the end of the frame
  // that the last paint began; false (lay out now) for rows that came alone,
  // more than a frame after that paint, or that input could not be mapped through.
  bool PaceLayout() {
    if (!m_shift || !m_shift->handed || !m_unpainted || m_unpainted->row < 0) return false;
    if (m_frameEnd.isActive()) return true;
    const qreal rate = screen() ? screen()->refreshRate() : 0;
    const std::chrono::duration<double, std::milli> frame(1000.0 / (rate >= 1 ? rate : 60));
    const auto left = m_lastPaint + std::chrono::duration_cast<std::chrono::steady_clock::duration>(frame) -
                      std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return false;
    m_frameEnd.start(static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count()), Qt::PreciseTimer,
                     this);
    return true;
  }

  // The table's delayed layout, still due for rows laid out here (their count
  // changed), would lay the whole list out again and repaint it: in a burst,
  // a second full paint right after the frame's.
  void DropDelayedLayout() {
    const QScopedValueRollback dropping(m_droppingDelayed, true);
    executeDelayedItemsLayout();
  }

  // Input comes to a view laid out as the model stands.
  void LayOutPaced() {
    if (m_frameEnd.isActive()) doItemsLayout();
  }

  // Gives `deliver` the event at the point where the row that the screen
  // shows under it now lies: a copy when that row has moved. Once: Qt's own
  // handling may pass the event moved on as one of another kind.
  template <typename Deliver>
  void AtShownRow(QMouseEvent* event, Deliver deliver) {
    if (m_deliveringMoved) return deliver(event);
    const QPointF by = ToShownRow(event->position().toPoint()) - event->position().toPoint();
    LayOutPaced();
    if (by.isNull()) return deliver(event);
    QMouseEvent moved(event->type(), event->position() + by, event->scenePosition() + by, event->globalPosition() + by,
                      event->button(), event->buttons(), event->modifiers(), event->pointingDevice());
    moved.setTimestamp(event->timestamp());
    SetDuring(m_deliveringMoved, true, [&] { deliver(&moved); });
    event->setAccepted(moved.isAccepted());
  }

  bool RowsAlike() const {
    const QHeaderView* rows = verticalHeader();
    const int height = rows->defaultSectionSize();
    return rows->count() > 0 && rows->sectionResizeMode(0) == QHeaderView::Fixed && rows->hiddenSectionCount() == 0 &&
           height > 0 && rows->length() == rows->count() * height;
  }

  // Gives the vertical scroll bar the range the table's layout would give it
  // for rows of one height scrolled row by row, without that layout: it places
  // both scroll bars again and raises each, and with both shown each raise
  // repaints a bar whole. False, and nothing set, where the layout is needed:
  // the bar would be shown or hidden, or the rows are not all alike.
  bool SetRowRange() {
    QScrollBar* bar = verticalScrollBar();
    const QHeaderView* rows = verticalHeader();
    const int height = rows->defaultSectionSize();
    if (verticalScrollMode() != ScrollPerItem || verticalScrollBarPolicy() != Qt::ScrollBarAsNeeded || !RowsAlike())
      return false;
    const int shown = std::min(rows->count(), viewport()->height() / height);
    const int maximum = rows->count() - shown;
    if ((maximum > 0) != (bar->maximum() > bar->minimum())) return false;
    // Its range's notice would only lay the area out again.
    const QSignalBlocker quiet(bar);
    bar->setRange(0, maximum);
    bar->setPageStep(shown);
    return true;
  }

  void MoveRowsDown(const Shift& shift) {
    const int top = rowViewportPosition(shift.row);
    const int height = viewport()->height();
    if (top >= height) return;  // all below the view
    const int by = rowViewportPosition(shift.row + shift.rows - 1) + rowHeight(shift.row + shift.rows - 1) - top;
    const int from = std::max(top, 0);
    if (by <= 0 || by >= height - from) return viewport()->update(QRect(0, from, viewport()->width(), height - from));
    viewport()->scroll(0, by, QRect(0, from, viewport()->width(), height - from));
    // Its focus frame's rounded corners are drawn a shade apart at another height.
    if (currentIndex().isValid()) viewport()->update(visualRect(currentIndex()));
  }

  static void CallDblClk(CListCtrl& list, unsigned flags, QPoint point) { list.OnLButtonDblClk(flags, point); }
  static void CallRButtonDown(CListCtrl& list, unsigned flags, QPoint point) { list.OnRButtonDown(flags, point); }

  // `point`: where the click came, which the control's hit test maps as this view does the event.
  void Dispatch(QMouseEvent* event, QPoint point, void (*handler)(CListCtrl&, unsigned, QPoint)) {
    SetDuring(m_current, event, [&] { handler(m_owner, FlagsOf(event), point); });
  }

  // `member` is `value` while `run` runs, and cleared after it unless this
  // view went away meanwhile: a handler, or a selection's notice, may run a
  // modal dialog, inside which it can.
  template <typename T, typename Run>
  void SetDuring(T& member, T value, Run run) {
    QPointer<AfxListView> alive(this);
    member = value;
    run();
    if (alive) member = T{};
  }

  void MarkCurrent() {
    // Without a current cell the mark keeps its last value.
    if (currentIndex().isValid()) m_owner.m_selectionMark = currentIndex().row();
  }

  // The row a drag selects from: Qt takes a press's point as the drag's start, but keeps the earlier one under Shift.
  void NoteAnchor(const QMouseEvent* press) {
    if (press->modifiers() & Qt::ShiftModifier) return;
    m_anchor = indexAt(press->position().toPoint());
    m_anchorRow = m_anchor.row();
  }

  static unsigned FlagsOf(const QMouseEvent* event) {
    unsigned flags = 0;
    const Qt::MouseButtons buttons = event->buttons() | event->button();
    if (buttons & Qt::LeftButton) flags |= MK_LBUTTON;
    if (buttons & Qt::RightButton) flags |= MK_RBUTTON;
    if (buttons & Qt::MiddleButton) flags |= MK_MBUTTON;
    if (event->modifiers() & Qt::ShiftModifier) flags |= MK_SHIFT;
    if (event->modifiers() & Qt::ControlModifier) flags |= MK_CONTROL;
    return flags;
  }

  CListCtrl& m_owner;
  QMouseEvent* m_current = nullptr;
  std::optional<Shift> m_shift;      // rows inserted since the last layout
  std::optional<Shift> m_unpainted;  // since the last paint
  bool m_scrolledUnpainted = false;  // since the last paint: the pixels drawn are of the rows laid out
  bool m_mayPace = false;  // laid out from the table's delayed layout or the view's paint
  bool m_laidOut = false;  // since the timer event began
  bool m_deliveringMoved = false;
  bool m_droppingDelayed = false;
  bool m_clearUnpainted = false;  // reset since the last paint: the screen shows none of the rows held
  bool m_dragging = false;        // within Qt's handling of a move with a button held
  QPersistentModelIndex m_anchor;  // the item a press without Shift came on, and its row then
  int m_anchorRow = -1;
  QBasicTimer m_frameEnd;  // runs only while a layout is paced
  std::chrono::steady_clock::time_point m_lastPaint{};
  int m_laidOutRows = 0;
  int m_laidOutColumns = 0;
};

CListCtrl::CListCtrl() = default;

CListCtrl::~CListCtrl() {
  // A static object outlives the application, and with it every widget.
  if (QWidget* widget = Detach(); widget && QCoreApplication::instance()) delete widget;
}

// Announcing held rows here means that geometry, hit tests and mouse handling work on row numbers
// that match the stored ones. Null when no list widget is attached.
AfxListView* CListCtrl::View() const {
  AfxListView* view = dynamic_cast<AfxListView*>(m_hWnd.data());
  if (view) static_cast<AfxListModel*>(view->model())->ShowHeldRows();
  return view;
}

AfxListModel* CListCtrl::Model() const {
  AfxListModel* model = ModelAsIs();
  if (model) model->ShowHeldRows();
  return model;
}

AfxListModel* CListCtrl::ModelAsIs() const {
  AfxListView* view = dynamic_cast<AfxListView*>(m_hWnd.data());
  return view ? static_cast<AfxListModel*>(view->model()) : nullptr;
}

bool CListCtrl::Create(unsigned style, const QRect& rect, CWnd* pParentWnd, int nID) {
  QWidget* parent = pParentWnd ? pParentWnd->GetSafeHwnd() : nullptr;
  if (!(style & LVS_REPORT) || !parent || GetSafeHwnd()) return false;
  auto* view = new AfxListView(*this, parent);
  view->setModel(new AfxListModel(view, AfxUiHandOver()));
  view->setItemDelegate(new AfxListDelegate(view));
  view->setFrameShape((style & WS_BORDER) ? QFrame::Box : QFrame::NoFrame);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->setSelectionMode(QAbstractItemView::ExtendedSelection);
  view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  view->setVerticalScrollBar(new AfxListScrollBar(view));
  view->setHorizontalScrollBar(new AfxListScrollBar(view, Qt::Horizontal));
  view->setWordWrap(false);
  view->setCornerButtonEnabled(false);
  view->RenewRowHeader();
  QHeaderView* header = view->horizontalHeader();
  header->setMinimumSectionSize(0);
  header->setStretchLastSection(false);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  header->setHighlightSections(false);
  view->setGeometry(rect);
  SetCtrlId(view, nID);
  Attach(view);
  SetExtendedStyle(0);
  view->setVisible(style & WS_VISIBLE);
  return true;
}

bool CListCtrl::SetPaletteColor(int role, COLORREF color) {
  AfxListView* view = View();
  if (!view) return false;
  QPalette palette = view->palette();
  palette.setColor(static_cast<QPalette::ColorRole>(role), AfxColorOf(color));
  view->setPalette(palette);
  return true;
}

bool CListCtrl::SetBkColor(COLORREF color) { return SetPaletteColor(QPalette::Base, color); }

// Kept in the model and not in the palette: the delegate reads it per cell as the background role,
// so it colours the items while the empty area keeps the palette's base colour.
bool CListCtrl::SetTextBkColor(COLORREF color) {
  AfxListModel* model = Model();
  if (!model) return false;
  model->SetTextBk(AfxColorOf(color));
  return true;
}

bool CListCtrl::SetTextColor(COLORREF color) { return SetPaletteColor(QPalette::Text, color); }

// Without a widget the styles are only stored. Full-row selection has a second effect, in HitTest,
// which reads the stored value.
unsigned CListCtrl::SetExtendedStyle(unsigned styles) {
  const unsigned previous = m_extendedStyle;
  m_extendedStyle = styles;
  if (AfxListView* view = View()) {
    view->setShowGrid(styles & LVS_EX_GRIDLINES);
    view->horizontalHeader()->setSectionsMovable(styles & LVS_EX_HEADERDRAGDROP);
    view->setSelectionBehavior((styles & LVS_EX_FULLROWSELECT) ? QAbstractItemView::SelectRows
                                                               : QAbstractItemView::SelectItems);
  }
  return previous;
}

int CListCtrl::InsertColumn(int nCol, const QString& heading, int /*nFormat: every column is left-aligned*/,
                            int nWidth) {
  AfxListModel* model = Model();
  // Only a negative index fails; one past the end is clamped by the model, so 10 in a list of
  // three columns answers 3. The width is then set on the answered column and not on nCol.
  if (!model || nCol < 0) return -1;
  const int column = model->InsertColumn(nCol, heading);
  if (nWidth >= 0) SetColumnWidth(column, nWidth);
  return column;
}

bool CListCtrl::SetColumnWidth(int nCol, int cx) {
  AfxListView* view = View();
  if (!view || nCol < 0 || nCol >= GetColumnCount() || cx < 0) return false;
  // A column of width 0 keeps its texts but cannot be dragged open.
  view->horizontalHeader()->setSectionResizeMode(nCol, cx == 0 ? QHeaderView::Fixed : QHeaderView::Interactive);
  view->setColumnWidth(nCol, cx);
  return true;
}

int CListCtrl::GetColumnWidth(int nCol) const {
  AfxListView* view = View();
  return view && nCol >= 0 && nCol < GetColumnCount() ? view->columnWidth(nCol) : 0;
}

int CListCtrl::GetColumnCount() const {
  AfxListModel* model = Model();
  return model ? model->columnCount() : 0;
}

int CListCtrl::GetStringWidth(const QString& text) const {
  AfxListView* view = View();
  return view ? view->horizontalHeader()->fontMetrics().horizontalAdvance(text) : 0;
}

int CListCtrl::GetItemCount() const {
  AfxListModel* model = Model();
  return model ? model->rowCount() : 0;
}

int CListCtrl::InsertItem(int nItem, const QString& text) { return InsertItem(nItem, std::span(&text, 1)); }

int CListCtrl::InsertItem(int nItem, std::span<const QString> texts) {
  std::vector<QByteArray> utf8;
  utf8.reserve(texts.size());
  for (const QString& text : texts) utf8.push_back(text.toUtf8());
  std::vector<std::string_view> views;
  views.reserve(utf8.size());
  // Taken in a second pass, once all the byte arrays are in place. The views point into them, and
  // both vectors live until the row has copied the bytes.
  for (const QByteArray& text : utf8) views.emplace_back(text.constData(), static_cast<std::size_t>(text.size()));
  return InsertItem(nItem, std::span<const std::string_view>(views));
}

int CListCtrl::InsertItem(int nItem, std::span<const std::string_view> texts) {
  // Taken as it is, because Model() would announce the rows held so far and so break a burst into
  // single notices.
  AfxListModel* model = ModelAsIs();
  if (!model || nItem < 0) return -1;
  const int row = model->InsertRow(nItem, texts);
  // With the mark on 4, an insert at 2 or at 4 moves it to 5 and one at 6 leaves it. A mark of -1
  // is below every row and stays.
  if (m_selectionMark >= row) ++m_selectionMark;  // the mark stays on its item
  return row;
}

bool CListCtrl::SetItemText(int nItem, int nSubItem, const QString& text) {
  AfxListModel* model = Model();
  return model && model->SetText(nItem, nSubItem, text);
}

QString CListCtrl::GetItemText(int nItem, int nSubItem) const {
  AfxListModel* model = Model();
  return model ? model->Text(nItem, nSubItem) : QString();
}

bool CListCtrl::DeleteAllItems() {
  AfxListModel* model = Model();
  if (!model) return false;
  model->Clear();
  View()->RenewRowHeader();
  m_selectionMark = -1;
  return true;
}

int CListCtrl::HitTest(QPoint point, unsigned* pFlags) const {
  unsigned flags = 0;
  int item = -1;
  AfxListView* view = View();
  const QRect client = view ? view->viewport()->rect() : QRect();
  if (!view) {
    flags = LVHT_NOWHERE;
  } else if (!client.contains(point)) {
    if (point.y() < client.top()) flags |= LVHT_ABOVE;
    if (point.y() > client.bottom()) flags |= LVHT_BELOW;
    if (point.x() < client.left()) flags |= LVHT_TOLEFT;
    if (point.x() > client.right()) flags |= LVHT_TORIGHT;
  } else if (const QModelIndex index = view->indexAt(view->ToShownRow(point)); index.isValid()) {
    item = index.row();
    if (m_extendedStyle & LVS_EX_FULLROWSELECT) {
      flags = LVHT_ONITEM;
    } else {
      flags = index.column() == view->horizontalHeader()->logicalIndex(0) ? LVHT_ONITEMLABEL : LVHT_NOWHERE;
      if (flags == LVHT_NOWHERE) item = -1;
    }
  } else {
    flags = LVHT_NOWHERE;
  }
  if (pFlags) *pFlags = flags;
  return item;
}

int CListCtrl::SetSelectionMark(int nIndex) {
  const int previous = m_selectionMark;
  m_selectionMark = nIndex;
  return previous;
}

// The parameters are not needed, since DefaultMouse replays the stored event. An override that
// does not call this keeps the double click from Qt.
void CListCtrl::OnLButtonDblClk(unsigned, QPoint) {
  if (AfxListView* view = View()) view->DefaultMouse();
}

void CListCtrl::OnRButtonDown(unsigned, QPoint) {
  if (AfxListView* view = View()) view->DefaultMouse();
}

QString CListCtrl::OnGetInfoTip(int) const { return {}; }

namespace {

QString OneLine(QString text) {
  for (QChar& c : text) {
    if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r')) c = QLatin1Char(' ');
  }
  return text;
}

}  // namespace

QString CListCtrl::GetItemsAsText() const {
  AfxListView* view = View();
  if (!view) return {};
  const QHeaderView* header = view->horizontalHeader();
  std::vector<int> columns;
  for (int shown = 0; shown < header->count(); ++shown) {
    const int column = header->logicalIndex(shown);
    if (!header->isSectionHidden(column) && header->sectionSize(column) > 0) columns.push_back(column);
  }
  std::vector<int> rows;
  for (const QModelIndex& index : view->selectionModel()->selectedIndexes()) rows.push_back(index.row());
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  if (rows.empty()) {
    rows.resize(static_cast<std::size_t>(GetItemCount()));
    std::iota(rows.begin(), rows.end(), 0);
  }
  const auto line = [&](const auto& textOf) {
    QStringList cells;
    for (const int column : columns) cells << OneLine(textOf(column));
    return cells.join(QLatin1Char('\t')) + QLatin1Char('\n');
  };
  const AfxListModel* model = ModelAsIs();
  QString text =
      line([&](int column) { return model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString(); });
  for (const int row : rows) text += line([&](int column) { return model->Text(row, column); });
  return text;
}
