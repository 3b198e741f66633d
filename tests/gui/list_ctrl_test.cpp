// The list control's items: every text of an item comes back as it went in,
// whatever the texts hold and however items and columns are added later.

#include <malloc.h>

#include <QAbstractItemModelTester>
#include <QAbstractScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QApplication>
#include <QEventLoop>
#include <QHelpEvent>
#include <QImage>
#include <QPaintEvent>
#include <QRegion>
#include <QScreen>
#include <QWindow>
#include <QItemSelection>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "framework/DialogTemplate.h"
#include "framework/ListCtrl.h"
#include "framework/UiThread.h"
#include "tests/gui/ModalDriver.h"
#include "gtest/gtest.h"
#include "tests/support/Allocator.h"

// Readable texts in failure messages.
void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

// Gives each test a fresh three-column list in a window that is never shown, so these tests look
// at stored texts and not at drawing. Members go in reverse order of declaration, which ends the
// list before the host and the widget it was created in.
class ListCtrlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_window = std::make_unique<QWidget>();
    m_host.Attach(m_window.get());
    // A fatal failure here makes googletest skip the test's body, so no test runs on a list that
    // was not created; TearDown still runs.
    ASSERT_TRUE(m_list.Create(WS_CHILD | WS_VISIBLE | LVS_REPORT, QRect(0, 0, 400, 300), &m_host, 1));
    for (int c = 0; c < 3; ++c) m_list.InsertColumn(c, QString("c%1").arg(c));
  }
  // m_window owns the widget and the host only borrows it, so the host lets go before the members
  // are destroyed.
  void TearDown() override { m_host.Detach(); }

  // Asks for as many texts as the list has columns at this moment: three from the fixture, four
  // once a test has inserted another.
  std::vector<QString> Row(int item) const {
    std::vector<QString> texts;
    for (int c = 0; c < m_list.GetColumnCount(); ++c) texts.push_back(m_list.GetItemText(item, c));
    return texts;
  }

  std::unique_ptr<QWidget> m_window;
  CWnd m_host;
  CListCtrl m_list;
};

TEST_F(ListCtrlTest, TextsComeBackAsTheyWentIn) {
  // `texts` may be shorter than the column count, while `expected` has three entries in each case
  // because Row() answers one per column.
  struct Case {
    const char* what;
    std::vector<QString> texts;
    std::vector<QString> expected;  // one per column
  };
  const QString longText(70000, QChar('x'));  // longer than a 16-bit offset reaches
  // The text after the very long one matters as much as the long one: 70000 is 4464 past 65536, so
  // an offset cut to 16 bits would fetch "after" from the wrong place. The text with a zero
  // character is built with its length, 3, because fromUtf8 would otherwise stop at the zero and
  // leave only "a".
  const std::vector<Case> cases{
      {"plain", {"9002", "38", "10.0.0.255"}, {"9002", "38", "10.0.0.255"}},
      {"empty texts among others", {"", "a", ""}, {"", "a", ""}},
      {"wide characters", {QString::fromUtf8("工作模式"), QString::fromUtf8("\xF0\x9F\x98\x80"), "z"},
       {QString::fromUtf8("工作模式"), QString::fromUtf8("\xF0\x9F\x98\x80"), "z"}},
      {"fewer texts than columns", {"only"}, {"only", "", ""}},
      {"a very long text", {longText, "after"}, {longText, "after", ""}},
      {"a zero character inside a text", {QString::fromUtf8("a\0b", 3), "c"}, {QString::fromUtf8("a\0b", 3), "c", ""}},
  };
  for (const Case& c : cases) {
    // The same texts as QStrings and as UTF-8, the form the program's rows come in.
    std::vector<QByteArray> utf8;
    // The views made next point into these byte arrays, so the arrays are kept for both rounds
    // below.
    for (const QString& t : c.texts) utf8.push_back(t.toUtf8());
    std::vector<std::string_view> views;
    // The size is passed along with the pointer; a view made from the pointer alone would end at
    // the zero character.
    for (const QByteArray& t : utf8) views.emplace_back(t.constData(), static_cast<std::size_t>(t.size()));
    for (const bool fromUtf8 : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (fromUtf8 ? ", from UTF-8" : ", from QString"));
      // Without this the second round would push the first round's item down to row 1, and the
      // check past the last item would find a text there.
      m_list.DeleteAllItems();
      // Both overloads must answer the new item's index, 0 in the emptied list.
      ASSERT_EQ(fromUtf8 ? m_list.InsertItem(0, std::span<const std::string_view>(views)) : m_list.InsertItem(0, c.texts), 0);
      EXPECT_EQ(Row(0), c.expected);
      EXPECT_EQ(m_list.GetItemText(0, 3), QString());  // past the last column
      EXPECT_EQ(m_list.GetItemText(1, 0), QString());  // past the last item
    }
  }
}

// Counts the paints a widget gets.
class PaintCount final : public QObject {
 public:
  explicit PaintCount(QWidget* widget) { widget->installEventFilter(this); }
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    paints += event->type() == QEvent::Paint;
    return false;
  }
};

void ExpectSamePixels(const QImage& expected, const QImage& actual) {
  ASSERT_EQ(expected.size(), actual.size());
  int differing = 0;
  QRect where;
  for (int y = 0; y < expected.height(); ++y) {
    for (int x = 0; x < expected.width(); ++x) {
      if (expected.pixel(x, y) != actual.pixel(x, y)) {
        ++differing;
        where |= QRect(x, y, 1, 1);
      }
    }
  }
  EXPECT_EQ(differing, 0) << "within " << where.x() << "," << where.y() << " " << where.width() << "x"
                          << where.height();
}

// Counts the paints a widget gets and the area they cover.
class PaintArea final : public QObject {
 public:
  explicit PaintArea(QWidget* widget) { widget->installEventFilter(this); }
  QRegion painted;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(event)->region();
    return false;
  }
};

// Lets posted events, layouts and paints run their course.
void Settle() {
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
}

// What the screen shows of `widget` (its window's backing store), not a fresh paint.
QImage ShownOnScreen(QWidget* widget) {
  const QPoint origin = widget->mapTo(widget->window(), QPoint(0, 0));
  QWindow* window = widget->window()->windowHandle();
  return window->screen()->grabWindow(window->winId(), origin.x(), origin.y(), widget->width(), widget->height()).toImage();
}

// A row more (at the top, as the program adds them) repaints the scroll bar
// only when its slider moves by a pixel or more: among thousands of rows it
// does not, among a few it does, and then only about the slider's ends, with
// the bar on the screen as a full paint draws it.
TEST_F(ListCtrlTest, TheScrollBarRepaintsOnlyWhatItsSliderChanges) {
  auto* view = qobject_cast<QAbstractScrollArea*>(m_list.GetSafeHwnd());
  ASSERT_TRUE(view);
  m_window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
  const std::array<std::string_view, 3> texts{"9002", "38", "10.0.0.255"};
  QScrollBar* bar = view->verticalScrollBar();
  struct Case {
    int rows;
    int scrolledTo;
    bool repaints;
  };
  for (const Case c : {Case{5000, 0, false}, Case{30, 0, true}, Case{30, 5, true}, Case{60, 20, true}}) {
    SCOPED_TRACE(testing::Message() << c.rows << " rows, scrolled to " << c.scrolledTo);
    m_list.DeleteAllItems();
    for (int i = 0; i < c.rows; ++i) m_list.InsertItem(0, std::span<const std::string_view>(texts));
    bar->setValue(c.scrolledTo);
    Settle();
    ASSERT_TRUE(bar->isVisible());
    bar->update();
    Settle();
    PaintArea area(bar);
    m_list.InsertItem(0, std::span<const std::string_view>(texts));
    Settle();
    EXPECT_EQ(!area.painted.isEmpty(), c.repaints);
    // At the top the slider's upper end stays where it was: nothing is painted about it.
    if (c.scrolledTo == 0 && c.repaints) {
      EXPECT_GT(area.painted.boundingRect().top(), bar->height() / 4);
    }
    // Pieces far shorter than the bar: fills that short stay on the UI thread.
    int tallest = 0;
    for (const QRect& r : area.painted) tallest = std::max(tallest, r.height());
    EXPECT_LT(tallest, bar->height() / 4);
    ExpectSamePixels(bar->grab().toImage(), ShownOnScreen(bar));
  }
}

// The bars paint in pieces and, as a slider changes, only about the slider's
// ends; what the screen shows is what a plain scroll bar in the same state
// shows, whether the slider grew, shrank or moved, reached an end, or is under
// the pointer or held down.
TEST_F(ListCtrlTest, TheScrollBarsLookAsPlainOnesWhateverChanged) {
  auto* view = qobject_cast<QAbstractScrollArea*>(m_list.GetSafeHwnd());
  ASSERT_TRUE(view);
  m_window->resize(440, 340);
  m_window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
  const std::array<std::string_view, 3> texts{"9002", "38", "10.0.0.255"};
  for (int i = 0; i < 30; ++i) m_list.InsertItem(0, std::span<const std::string_view>(texts));
  for (int c = 0; c < 3; ++c) m_list.SetColumnWidth(c, 300);
  Settle();
  using testing_modal::ScrollBarPart;
  const auto at = [](QStyle::SubControl part) { return [part](QScrollBar* b) { return ScrollBarPart(b, part).center(); }; };
  const auto slider = at(QStyle::SC_ScrollBarSlider), subLine = at(QStyle::SC_ScrollBarSubLine),
             addLine = at(QStyle::SC_ScrollBarAddLine);
  // The pointer is on one bar at a time: each bar is shown in its state, then left as it was.
  const auto away = [](QScrollBar* b) { QTest::mouseMove(b, QPoint(-20, -20)); };
  const auto press = [&](std::function<QPoint(QScrollBar*)> where) {
    return [=](QScrollBar* b) {
      QTest::mouseMove(b, where(b));
      QTest::mousePress(b, Qt::LeftButton, {}, where(b));
    };
  };
  const auto release = [&](std::function<QPoint(QScrollBar*)> where) {
    return [=](QScrollBar* b) {
      QTest::mouseRelease(b, Qt::LeftButton, {}, where(b));
      away(b);
    };
  };
  struct Case {
    const char* what;
    std::function<void(QScrollBar*)> change;
    std::function<void(QScrollBar*)> undo = {};  // the pointer's change taken back
  };
  const Case cases[] = {
      {"shown", [](QScrollBar*) {}},
      {"the slider shrinks", [](QScrollBar* b) { b->setMaximum(b->maximum() + 3); }},
      {"the slider grows", [](QScrollBar* b) { b->setMaximum(b->maximum() - 1); }},
      {"a longer page", [](QScrollBar* b) { b->setPageStep(b->pageStep() + 4); }},
      {"the slider moves", [](QScrollBar* b) { b->setValue(2); }},
      {"at the end", [](QScrollBar* b) { b->setValue(b->maximum()); }},
      {"the slider grows at the end", [](QScrollBar* b) { b->setMaximum(b->maximum() - 1); }},
      {"back at the start", [](QScrollBar* b) { b->setValue(0); }},
      {"the slider under the pointer", [&](QScrollBar* b) { QTest::mouseMove(b, slider(b)); }, away},
      {"the slider held down", press(slider), release(slider)},
      {"the pointer on an arrow", [&](QScrollBar* b) { QTest::mouseMove(b, addLine(b)); }, away},
      {"an arrow held down at its end", press(subLine), release(subLine)},
  };
  for (QScrollBar* bar : {view->verticalScrollBar(), view->horizontalScrollBar()}) {
    const bool vertical = bar->orientation() == Qt::Vertical;
    ASSERT_TRUE(bar->isVisible()) << vertical;
    QScrollBar plain(bar->orientation(), m_window.get());
    const QPoint origin = bar->mapTo(m_window.get(), QPoint(0, 0));
    plain.setGeometry(QRect(vertical ? QPoint(410, origin.y()) : QPoint(origin.x(), 310), bar->size()));
    plain.setPalette(bar->palette());
    plain.setRange(bar->minimum(), bar->maximum());
    plain.setPageStep(bar->pageStep());
    plain.show();
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << (vertical ? "vertical: " : "horizontal: ") << c.what);
      const auto shown = [&](QScrollBar* b) {
        c.change(b);
        // The pointer's own repaints (Qt's, of the parts it leaves and enters) leave the
        // slider's outer line as it was; the whole bar is painted in its new state.
        if (c.undo) b->update();
        Settle();
        const QImage image = ShownOnScreen(b);
        if (c.undo) c.undo(b);
        Settle();
        return image;
      };
      const QImage ours = shown(bar);
      const QImage expected = shown(&plain);
      ASSERT_EQ(std::make_tuple(bar->value(), bar->maximum(), bar->pageStep()),
                std::make_tuple(plain.value(), plain.maximum(), plain.pageStep()));
      ExpectSamePixels(expected, ours);
    }
  }
}

// Emptied, the list holds no storage for its rows any more.
TEST_F(ListCtrlTest, DeleteAllItemsGivesBackTheStorageOfItsRows) {
  if (!ombrel::test::kLibraryAllocator) GTEST_SKIP() << "the sanitizer's allocator serves this build";
  const auto heapInUse = [] { return static_cast<long long>(mallinfo2().uordblks + mallinfo2().hblkhd); };
  const std::array<std::string_view, 3> texts{"9002", "38", "10.0.0.255"};
  const long long before = heapInUse();
  for (int i = 0; i < 20000; ++i) m_list.InsertItem(0, std::span<const std::string_view>(texts));
  ASSERT_GT(heapInUse() - before, 20000LL * 16);
  m_list.DeleteAllItems();
  EXPECT_LT(heapInUse() - before, 4096);
  EXPECT_EQ(m_list.GetItemCount(), 0);
}

TEST_F(ListCtrlTest, ItemsKeepTheirTextsWhenOthersAreInsertedOrChanged) {
  // Named by the order of insertion, not by the final place: `first` goes to row 0, `second`
  // pushes it to row 1, and `middle` then goes between them, which leaves 2, m, 1 from the top.
  const std::array<QString, 3> first{"1a", "1b", "1c"}, second{"2a", "2b", "2c"}, middle{"ma", "mb", "mc"};
  m_list.InsertItem(0, first);
  m_list.InsertItem(0, second);
  m_list.InsertItem(1, middle);
  ASSERT_EQ(m_list.GetItemCount(), 3);
  EXPECT_EQ(Row(0), (std::vector<QString>{"2a", "2b", "2c"}));
  EXPECT_EQ(Row(1), (std::vector<QString>{"ma", "mb", "mc"}));
  EXPECT_EQ(Row(2), (std::vector<QString>{"1a", "1b", "1c"}));

  // One text grows and another shrinks to nothing, in different items. All three rows are then
  // read again, so a change that spills into a neighbouring column or item shows up.
  EXPECT_TRUE(m_list.SetItemText(1, 1, QString::fromUtf8("更长的文字")));
  EXPECT_TRUE(m_list.SetItemText(2, 0, ""));
  EXPECT_EQ(Row(1), (std::vector<QString>{"ma", QString::fromUtf8("更长的文字"), "mc"}));
  EXPECT_EQ(Row(2), (std::vector<QString>{"", "1b", "1c"}));
  EXPECT_EQ(Row(0), (std::vector<QString>{"2a", "2b", "2c"}));
  // Three items and three columns make 3 the first index out of range on either side. Such a call
  // must answer false and not add an item or a column.
  EXPECT_FALSE(m_list.SetItemText(3, 0, "no such item"));
  EXPECT_FALSE(m_list.SetItemText(0, 3, "no such column"));
}

// The item is given a text for column 0 only. Setting column 2 has to leave column 1 empty between
// them, not move "third" up to it.
TEST_F(ListCtrlTest, ASubitemSetPastTheTextsAnItemWasGivenIsKept) {
  m_list.InsertItem(0, QString("item"));
  EXPECT_TRUE(m_list.SetItemText(0, 2, "third"));
  EXPECT_EQ(Row(0), (std::vector<QString>{"item", "", "third"}));
}

// The short item has no text of its own at or after the new column, so it has nothing to shift:
// "short" must stay in column 0 and the other three columns read as empty.
TEST_F(ListCtrlTest, AColumnInsertedBetweenOthersShiftsTheTextsAfterIt) {
  const std::array<QString, 3> full{"a", "b", "c"};
  m_list.InsertItem(0, full);
  m_list.InsertItem(1, QString("short"));
  ASSERT_EQ(m_list.InsertColumn(1, "new"), 1);
  EXPECT_EQ(Row(0), (std::vector<QString>{"a", "", "b", "c"}));
  EXPECT_EQ(Row(1), (std::vector<QString>{"short", "", "", ""}));
}

// Rows inserted at the top in hand-overs that come one after the other reach
// the view together, before the UI thread turns to anything else; the model
// stays consistent with what the view was told throughout (the model tester
// aborts on any slip), and the control's own calls always see every row.

// Notes the item its handlers' hit test finds, as the program's list does,
// and the item a tip is asked for.
class HitList final : public CListCtrl {
 public:
  mutable QString hit;

 protected:
  void OnLButtonDblClk(unsigned flags, QPoint point) override {
    Note(HitTest(point));
    CListCtrl::OnLButtonDblClk(flags, point);
  }
  void OnRButtonDown(unsigned flags, QPoint point) override {
    Note(HitTest(point));
    CListCtrl::OnRButtonDown(flags, point);
  }
  QString OnGetInfoTip(int nItem) const override {
    Note(nItem);
    return {};
  }

 private:
  void Note(int item) const { hit = item < 0 ? QString("(none)") : GetItemText(item, 0); }
};

class ListDuringHandOversTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_window = std::make_unique<QWidget>();
    m_window->resize(400, 300);
    m_host.Attach(m_window.get());
    ASSERT_TRUE(m_list.Create(WS_CHILD | WS_VISIBLE | LVS_REPORT, m_window->rect(), &m_host, 1));
    m_list.InsertColumn(0, "name");
    m_list.InsertColumn(1, "n");
    // Insert() puts each row at the top, so every test starts with "old1" in row 0 and "old0" in
    // row 1.
    Insert("old0");
    Insert("old1");
    // Made once the columns and the first two rows are in, so it watches the changes the tests
    // make and not the setup.
    m_tester = std::make_unique<QAbstractItemModelTester>(ViewModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    m_window->show();
  }
  void TearDown() override {
    // The tester observes the list's model, so it goes while that model still exists.
    m_tester.reset();
    m_host.Detach();
  }

  // The control's window is itself the table view, which lets the tests compare what the view was
  // told with what the control answers.
  QTableView* View() const { return qobject_cast<QTableView*>(m_list.GetSafeHwnd()); }
  QAbstractItemModel* ViewModel() const { return View()->model(); }
  // The first column as the view sees it.
  std::vector<QString> ViewRows() const {
    // Reads the model directly. The control's own calls would first tell the view of waiting rows
    // and so hide whether they had reached it.
    std::vector<QString> rows;
    for (int r = 0; r < ViewModel()->rowCount(); ++r) rows.push_back(ViewModel()->index(r, 0).data().toString());
    return rows;
  }
  // The newest row is always on top. The second column holds the name's length, so "old0" gets
  // "4".
  void Insert(const QString& name) {
    const std::array<QString, 2> texts{name, QString::number(name.size())};
    m_list.InsertItem(0, std::span<const QString>(texts));
  }

  // Hands `changes` over from a worker, one after the other, while this (the UI) thread runs its events.
  static void HandOver(const std::vector<std::function<void()>>& changes) {
    // The worker's lambda holds `handOver`, `finished` and `changes` by reference, so the join
    // below must come before this function returns. For the same reason the changes may safely
    // refer to a test's local variables.
    CUiHandOver handOver;
    std::atomic<bool> finished{false};
    std::thread worker([&] {
      for (const auto& change : changes) handOver.Run(change);
      finished = true;
    });
    // The 20 seconds turn hand-overs that never end into a failed expectation. Each turn handles
    // events for about 5 ms at most before `finished` is looked at again.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!finished && std::chrono::steady_clock::now() < end) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    handOver.Stop();
    worker.join();
    EXPECT_TRUE(finished) << "the hand-overs did not end";
  }

  // Hands `batches` runs of `rows` rows over from a worker, as reports come in
  // a burst, each run in a drain of its own: the next run only once this
  // thread has turned its loop after the last. Answers how many times the
  // view was told of rows.
  int HandOverInRuns(int batches, int rows) {
    int tells = 0;
    const auto told = QObject::connect(ViewModel(), &QAbstractItemModel::rowsInserted, [&] { ++tells; });
    CUiHandOver handOver;
    std::atomic<int> handed{0}, turned{0};
    std::thread worker([&] {
      for (int b = 0; b < batches && !handOver.IsStopped(); ++b) {
        for (int r = 0; r < rows; ++r) handOver.Run([this, b, r] { Insert(QString("b%1 r%2").arg(b).arg(r)); });
        handed = b + 1;
        platform::NoteBlocking();  // the drain need not wait for more
        while (turned < b + 1 && !handOver.IsStopped()) std::this_thread::yield();
      }
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (turned < batches && std::chrono::steady_clock::now() < end) {
      QCoreApplication::processEvents();
      turned = handed.load();
    }
    handOver.Stop();
    worker.join();
    QObject::disconnect(told);
    EXPECT_EQ(turned, batches) << "the hand-overs did not end";
    return tells;
  }

  // Paints the list afresh, then hands three rows over in a drain of their
  // own: true when their layout waits for the frame's end (nothing painted),
  // which a busy machine may miss. `area` notes the viewport's paints from the hand-over on.
  bool HandOverWithinAFrame(std::optional<PaintArea>& area) {
    QWidget* viewport = View()->viewport();
    viewport->repaint();
    area.emplace(viewport);
    HandOver({[this] {
      for (int i = 0; i < 3; ++i) Insert(QString("new %1").arg(m_handed++));
    }});
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    return area->painted.isEmpty();
  }

  // Waits until the list is laid out as its rows stand (the last of a burst's
  // layouts may wait for a frame's end), and the screen painted.
  void Settle() {
    QScrollBar* bar = View()->verticalScrollBar();
    const int shown = View()->viewport()->height() / View()->rowHeight(0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->maximum() == std::max(0, ViewModel()->rowCount() - shown); }));
    ::Settle();
  }

  std::unique_ptr<QWidget> m_window;
  CWnd m_host;
  HitList m_list;
  std::unique_ptr<QAbstractItemModelTester> m_tester;
  int m_handed = 0;  // rows handed over by HandOverWithinAFrame
};

TEST_F(ListDuringHandOversTest, ABurstReachesTheViewWholeAndInOrder) {
  constexpr int kRows = 500;
  // The operator's selection, on the oldest row, stays on it.
  View()->selectionModel()->setCurrentIndex(ViewModel()->index(1, 0), QItemSelectionModel::SelectCurrent);
  // The largest number of rows announced by one signal. `first` and `last` are both inclusive, so
  // rows 0 to 9 count as 10, and a row told on its own counts as 1.
  int widest = 0;
  QObject::connect(ViewModel(), &QAbstractItemModel::rowsInserted, [&](const QModelIndex&, int first, int last) {
    widest = std::max(widest, last - first + 1);
  });
  std::vector<std::function<void()>> changes;
  // `i` is captured by value because the changes run later, in HandOver(), when the loop is over.
  for (int i = 0; i < kRows; ++i) changes.emplace_back([this, i] { Insert(QString("r%1").arg(i)); });
  HandOver(changes);

  std::vector<QString> expected;
  // Each row went on top of the one before, so r499 is expected in row 0 and r0 in row 499, with
  // the two old rows below them.
  for (int i = kRows - 1; i >= 0; --i) expected.push_back(QString("r%1").arg(i));
  expected.insert(expected.end(), {"old1", "old0"});
  // The view is read before the control is asked for anything: GetItemCount() may itself bring the
  // view up to date, and the check would then pass without the burst having reached it.
  EXPECT_EQ(ViewRows(), expected);
  ASSERT_EQ(m_list.GetItemCount(), kRows + 2);
  for (int r = 0; r < kRows + 2; ++r) ASSERT_EQ(m_list.GetItemText(r, 0), expected[static_cast<std::size_t>(r)]);
  // "old0" was row 1 when it was selected and is row 501 now; both the current index and the
  // selection must have moved with it.
  EXPECT_EQ(View()->currentIndex().data().toString(), "old0");
  EXPECT_EQ(View()->selectionModel()->selectedIndexes().value(0).data().toString(), "old0");
  EXPECT_GT(widest, 1) << "every row was told to the view on its own";
}

TEST_F(ListDuringHandOversTest, TheControlsOwnCallsSeeEveryRowAtOnce) {
  ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
  Settle();
  std::vector<int> viewCounts;
  int count = -1, hit = -1;
  QString top, viewTop;
  const int rowHeight = View()->rowHeight(0);
  HandOver({[&] {
    Insert("a");
    // The second row on the screen, the oldest: "a" above it is not painted yet.
    hit = m_list.HitTest(QPoint(5, rowHeight + rowHeight / 2));
    for (const char* name : {"b", "c"}) Insert(name);
    viewCounts.push_back(ViewModel()->rowCount());  // told up to "a" by the hit test, not since
    viewTop = ViewModel()->index(0, 0).data().toString();
    count = m_list.GetItemCount();
    top = m_list.GetItemText(0, 0);
    viewCounts.push_back(ViewModel()->rowCount());  // told by the control's call
  }});
  EXPECT_EQ(hit, 2);
  EXPECT_EQ(viewCounts, (std::vector<int>{3, 5}));
  EXPECT_EQ(viewTop, "a");
  EXPECT_EQ(count, 5);
  EXPECT_EQ(top, "c");
  EXPECT_EQ(ViewRows(), (std::vector<QString>{"c", "b", "a", "old1", "old0"}));
}

TEST_F(ListDuringHandOversTest, AnEventInsideAHandOverFindsTheViewTold) {
  // As a message box opened from a hand-over: its loop paints the list.
  std::vector<int> seen;
  // The nested loop runs while the hand-over is still under way, with "a" inserted just before it.
  HandOver({[&] {
    Insert("a");
    QEventLoop loop;
    // The timer can only fire once the loop below runs, which matters because a quit() before
    // exec() would have no effect. The view must show three rows by then: "a" and the two old
    // ones.
    QTimer::singleShot(0, &loop, [&] {
      seen.push_back(ViewModel()->rowCount());
      loop.quit();
    });
    loop.exec();
    Insert("b");  // after an event: told at once
    seen.push_back(ViewModel()->rowCount());
  }});
  EXPECT_EQ(seen, (std::vector<int>{3, 4}));
  EXPECT_EQ(ViewRows(), (std::vector<QString>{"b", "a", "old1", "old0"}));
}

TEST_F(ListDuringHandOversTest, AClearOrAnEndOfTheListAmongUntoldRowsLosesNothingElse) {
  // Three hand-overs in a row: the clear in the second takes "a", "b" and both old rows, told or
  // not, and must leave "c" from the third alone.
  HandOver({[&] { Insert("a"); }, [&] {
              Insert("b");
              m_list.DeleteAllItems();
            },
            [&] { Insert("c"); }});
  EXPECT_EQ(ViewRows(), (std::vector<QString>{"c"}));
  EXPECT_EQ(m_list.GetItemCount(), 1);

  // A list that goes away with rows still untold is told nothing after its end.
  auto other = std::make_unique<CListCtrl>();
  ASSERT_TRUE(other->Create(WS_CHILD | WS_VISIBLE | LVS_REPORT, QRect(0, 0, 100, 100), &m_host, 2));
  other->InsertColumn(0, "name");
  // The control is destroyed inside the hand-over that inserted its row, before any event could
  // have passed the row on.
  HandOver({[&] {
    const std::array<QString, 1> texts{"gone"};
    other->InsertItem(0, std::span<const QString>(texts));
    other.reset();
  }});
  // Shows that the change really ran to its end; the first list must be as it was.
  EXPECT_FALSE(other);
  EXPECT_EQ(ViewRows(), (std::vector<QString>{"c"}));
}

// A burst handed over in many short runs is laid out and painted at the
// screen's pace, not once a run; every row arrives in order, and what the
// screen shows at the end is what a full paint draws: also when runs'
// rows are moved in together by scrolling what was drawn (a few rows).
TEST_F(ListDuringHandOversTest, ABurstPaintsAtTheScreensPaceAndEndsAsAFullPaint) {
  ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
  View()->setFocus();
  View()->selectionModel()->setCurrentIndex(ViewModel()->index(1, 1), QItemSelectionModel::SelectCurrent);
  struct Case {
    const char* name;
    int batches;
    int rows;
  };
  const Case cases[] = {{"a long burst", 300, 2}, {"a few rows, run by run", 3, 1}};
  std::vector<QString> expected{"old1", "old0"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settle();
    PaintCount paints(View()->viewport());
    const int tells = HandOverInRuns(c.batches, c.rows);
    const int burstPaints = paints.paints;
    for (int b = 0; b < c.batches; ++b)
      for (int r = 0; r < c.rows; ++r) expected.insert(expected.begin(), QString("b%1 r%2").arg(b).arg(r));
    EXPECT_EQ(ViewRows(), expected);
    if (c.batches > 100) {
      EXPECT_GE(tells, c.batches / 2) << "the runs did not come in drains of their own";
      EXPECT_LT(burstPaints * 4, tells) << burstPaints << " paints";
    }
    Settle();
    EXPECT_EQ(View()->currentIndex().siblingAtColumn(0).data().toString(), "old0");
    const QImage full = View()->grab().toImage(), shown = ShownOnScreen(View());
    if (const QByteArray dir = qgetenv("LIST_SHOTS"); !dir.isEmpty()) {
      full.save(dir + "/burst full.png");
      shown.save(dir + "/burst shown.png");
    }
    ExpectSamePixels(full, shown);
  }
}

// Mouse input and tips aimed at the rows where the screen shows them now:
// each row's centre is taken when this is made, before the rows that move it come.
class ShownRows {
 public:
  explicit ShownRows(QTableView* view) : m_viewport(view->viewport()) {
    for (int r = 0; r < view->model()->rowCount(); ++r) {
      const QModelIndex at = view->model()->index(r, 0);
      m_rows.push_back({view->visualRect(at).center(), at.data().toString()});
    }
  }

  QString Name(int row) const { return m_rows.at(static_cast<std::size_t>(row)).second; }
  void Press(int row, Qt::MouseButton button = Qt::LeftButton) const {
    QTest::mousePress(m_viewport, button, {}, At(row));
  }
  void Release(int row, Qt::MouseButton button = Qt::LeftButton) const {
    QTest::mouseRelease(m_viewport, button, {}, At(row));
  }
  void Click(int row, Qt::MouseButton button = Qt::LeftButton) const {
    Press(row, button);
    Release(row, button);
  }
  void DoubleClick(int row) const { QTest::mouseDClick(m_viewport, Qt::LeftButton, {}, At(row)); }
  // With the left button held.
  void Drag(int row) const {
    QMouseEvent move(QEvent::MouseMove, At(row), m_viewport->mapToGlobal(At(row)), Qt::NoButton, Qt::LeftButton, {});
    QCoreApplication::sendEvent(m_viewport, &move);
  }
  void Tip(int row) const {
    QHelpEvent tip(QEvent::ToolTip, At(row), m_viewport->mapToGlobal(At(row)));
    QCoreApplication::sendEvent(m_viewport, &tip);
  }

 private:
  QPoint At(int row) const { return m_rows.at(static_cast<std::size_t>(row)).first; }

  QWidget* m_viewport;
  std::vector<std::pair<QPoint, QString>> m_rows;
};

// The items of the shown rows `rows`, and those the view has selected.
std::vector<QString> Names(const ShownRows& shown, const std::vector<int>& rows) {
  std::vector<QString> names;
  for (const int row : rows) names.push_back(shown.Name(row));
  std::sort(names.begin(), names.end());
  return names;
}
std::vector<QString> SelectedNames(const QTableView* view) {
  std::vector<QString> names;
  for (const QModelIndex& at : view->selectionModel()->selectedIndexes())
    names.push_back(at.siblingAtColumn(0).data().toString());
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

// A click, double-click or right-click that comes while the layout of rows
// handed over waits for the frame's end acts on the row the screen shows
// under the pointer, which those rows have moved down since; so do the
// release and the drag of a press that came before them.
TEST_F(ListDuringHandOversTest, AClickWhileAPaintWaitsActsOnTheRowTheScreenShows) {
  ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
  for (const char* name : {"old2", "old3"}) Insert(name);
  const auto none = [](const ShownRows&) {};
  struct Case {
    const char* name;
    std::function<void(const ShownRows&)> before;  // before the rows come
    std::function<void(const ShownRows&)> after;   // while their paint waits
    std::vector<int> selected;  // the shown rows selected then
    int current;                // the shown row current and marked; -1: not looked at
    int hit;                    // the shown row the handlers found; -1: not looked at
  };
  const Case cases[] = {
      {"a press", none, [](const ShownRows& s) { s.Click(2); }, {2}, 2, -1},
      {"a double-click", none, [](const ShownRows& s) { s.DoubleClick(2); }, {2}, 2, 2},
      {"a right-click", none, [](const ShownRows& s) { s.Click(2, Qt::RightButton); }, {2}, -1, 2},
      {"the release of a press on a selected row",
       [this](const ShownRows& s) {
         View()->selectionModel()->select(QItemSelection(ViewModel()->index(2, 0), ViewModel()->index(3, 0)),
                                          QItemSelectionModel::ClearAndSelect);
         s.Press(2);
       },
       [](const ShownRows& s) { s.Release(2); }, {2}, 2, -1},
      {"a drag", [](const ShownRows& s) { s.Press(1); },
       [](const ShownRows& s) {
         s.Drag(2);
         s.Release(2);
       },
       {1, 2}, -1, -1},
  };
  QWidget* viewport = View()->viewport();
  // Cells one by one, and whole rows as the program's list selects them.
  for (const unsigned style : {0u, LVS_EX_FULLROWSELECT}) {
    m_list.SetExtendedStyle(style);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (style ? ", whole rows" : ", cells"));
      bool paced = false;
      // Until the rows come within a frame of the last paint (a busy machine may take longer).
      for (int attempt = 0; attempt < 50 && !paced; ++attempt) {
        Settle();
        m_list.hit.clear();
        View()->clearSelection();
        const ShownRows shown(View());
        c.before(shown);
        std::optional<PaintArea> area;
        paced = HandOverWithinAFrame(area);
        if (!paced) {
          QTest::mouseRelease(viewport, Qt::LeftButton);  // a press of `before` ends
          continue;
        }
        c.after(shown);
        EXPECT_EQ(SelectedNames(View()), Names(shown, c.selected));
        if (c.current >= 0) {
          EXPECT_EQ(View()->currentIndex().siblingAtColumn(0).data().toString(), shown.Name(c.current));
          EXPECT_EQ(m_list.GetItemText(m_list.GetSelectionMark(), 0), shown.Name(c.current));
        }
        if (c.hit >= 0) {
          EXPECT_EQ(m_list.hit, shown.Name(c.hit));
        }
      }
      EXPECT_TRUE(paced) << "the rows' paint never waited for the frame's end";
    }
  }
}

// Rows that no paint has shown yet (rows that come alone are laid out at
// once, but their paint comes after) or a clear: input until that paint acts
// on the rows the screen shows, and after a clear on no row (the screen shows
// rows the list no longer holds), whichever rows now lie under the pointer.
TEST_F(ListDuringHandOversTest, InputBeforeAPaintActsOnTheRowsShown) {
  ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
  m_list.SetExtendedStyle(LVS_EX_FULLROWSELECT);  // as the program's list
  const auto none = [](const ShownRows&) {};
  struct Case {
    const char* name;
    bool clear;                                    // the rows come after a clear
    std::function<void(const ShownRows&)> before;  // before the rows
    std::function<void(const ShownRows&)> after;   // before their paint
    std::vector<int> selected;                     // the shown rows selected then
    int hit;  // the shown row the handlers or the tip found; -1: none, or not asked
  };
  const auto press = [](const ShownRows& s) { s.Click(2); };
  const auto dblClick = [](const ShownRows& s) {
    s.Click(2);  // as a double-click comes
    s.DoubleClick(2);
  };
  const auto rightClick = [](const ShownRows& s) { s.Click(2, Qt::RightButton); };
  const auto tip = [](const ShownRows& s) { s.Tip(2); };
  const Case cases[] = {
      {"a press", false, none, press, {2}, -1},
      {"a double-click", false, none, dblClick, {2}, 2},
      {"a right-click", false, none, rightClick, {2}, 2},
      {"a tip", false, none, tip, {}, 2},
      {"a press after a clear", true, none, press, {}, -1},
      {"a double-click after a clear", true, none, dblClick, {}, -1},
      {"a right-click after a clear", true, none, rightClick, {}, -1},
      {"a tip after a clear", true, none, tip, {}, -1},
      {"a drag after a clear", true, [](const ShownRows& s) { s.Press(1); },
       [](const ShownRows& s) {
         s.Drag(2);
         s.Release(2);
       },
       {}, -1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = m_list.GetItemCount(); i < 4; ++i) Insert(QString("old %1").arg(i));
    Settle();
    m_list.hit.clear();
    View()->clearSelection();
    const ShownRows shown(View());
    c.before(shown);
    if (c.clear) m_list.DeleteAllItems();
    for (int i = 0; i < 4; ++i) Insert(QString("new %1").arg(n++));
    c.after(shown);
    EXPECT_EQ(SelectedNames(View()), Names(shown, c.selected));
    if (c.hit >= 0) {
      EXPECT_EQ(m_list.hit, shown.Name(c.hit));
    } else {
      EXPECT_TRUE(m_list.hit.isEmpty() || m_list.hit == "(none)") << m_list.hit.toStdString();
    }
    if (c.clear) {
      EXPECT_FALSE(View()->currentIndex().isValid()) << View()->currentIndex().data().toString().toStdString();
      EXPECT_EQ(m_list.GetSelectionMark(), -1);
    }
    // Once painted, the rows shown are those there.
    Settle();
    shown.Click(2, Qt::RightButton);
    EXPECT_EQ(m_list.hit, ViewModel()->index(2, 0).data().toString());
  }
}

// Input that comes while a burst's layout waits for the frame's end lays the
// list out at once, and the table's own layout, due again for a row told
// meanwhile, finds nothing left to do: the rows moved in are all that is
// painted, not the whole viewport a second time.
TEST_F(ListDuringHandOversTest, InputWhileAPaintWaitsPaintsOnlyTheRowsMovedIn) {
  ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
  QWidget* viewport = View()->viewport();
  View()->setFocus();
  struct Case {
    const char* name;
    std::function<void()> input;
  };
  const Case cases[] = {
      {"a key", [&] { QTest::keyClick(View(), Qt::Key_Shift); }},
      {"a tip",
       [&] {
         QHelpEvent tip(QEvent::ToolTip, QPoint(5, 5), viewport->mapToGlobal(QPoint(5, 5)));
         QCoreApplication::sendEvent(viewport, &tip);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool paced = false;
    // Until the rows come within a frame of the last paint (a busy machine may take longer).
    for (int attempt = 0; attempt < 50 && !paced; ++attempt) {
      Settle();
      std::optional<PaintArea> area;
      paced = HandOverWithinAFrame(area);
      if (!paced) continue;
      Insert("told at once");
      c.input();
      Settle();
      const QRegion painted = area->painted - View()->visualRect(View()->currentIndex());
      EXPECT_EQ(painted.boundingRect(), QRect(0, 0, viewport->width(), 4 * View()->rowHeight(0)));
      ExpectSamePixels(View()->grab().toImage(), ShownOnScreen(View()));
    }
    EXPECT_TRUE(paced) << "the rows' paint never waited for the frame's end";
  }
}

// The list draws its cells on a path of its own; the pictures must be the
// standard delegate's. Set LIST_SHOTS to a folder to keep both pictures.
class ListPaintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_window = std::make_unique<QWidget>();
    m_window->resize(760, 240);
    m_host.Attach(m_window.get());
    ASSERT_TRUE(m_list.Create(WS_CHILD | WS_VISIBLE | WS_BORDER | LVS_REPORT, m_window->rect(), &m_host, 1));
    m_list.SetBkColor(RGB(177, 151, 240));
    m_list.SetTextBkColor(RGB(177, 151, 240));
    m_list.SetTextColor(RGB(0, 0, 0));
    m_list.SetExtendedStyle(LVS_EX_GRIDLINES | LVS_EX_HEADERDRAGDROP | LVS_EX_FULLROWSELECT);
    // Column 0 has no width, so the paint tests work with columns 1 to 6.
    for (int c = 0; c < 7; ++c) m_list.InsertColumn(c, QString("c%1").arg(c), LVCFMT_LEFT, c == 0 ? 0 : 100);
    m_list.SetColumnWidth(5, 40);
    // Texts where a drawing path of its own could part from the delegate: too long for the column,
    // with a line break or a tab, looking like markup or an entity, with spaces at either end,
    // empty, and in Chinese.
    const std::vector<std::vector<QString>> rows{
        {"9002", "10.0.0.255", "255.255.255.255", QString::fromUtf8("服务器TCP"), QString::fromUtf8("测试"), "4001",
         "0-26-255-1-2-3"},
        {"9002", "", "a text far too long for its column", "V1.2", QString::fromUtf8("版1"), "65535", "x"},
        {"9002", "two\nlines", "tab\there", "<b>not bold</b>", "&amp;", " lead", "trail "},
        {"9002", "198.18.1.7", "198.18.1.1", QString::fromUtf8("客户机UDP"), "", "0", "0-0-0-0-0-0"},
    };
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) m_list.InsertItem(r, rows[static_cast<std::size_t>(r)]);
    m_window->show();
  }
  void TearDown() override { m_host.Detach(); }

  QTableView* View() const { return qobject_cast<QTableView*>(m_list.GetSafeHwnd()); }

  // A null `delegate` takes the picture with the list's own one. Any other is put in for this
  // picture only and then taken out again, so the next call finds the list as it was.
  QImage Shot(QAbstractItemDelegate* delegate, const char* name) {
    QAbstractItemDelegate* own = View()->itemDelegate();
    if (delegate) View()->setItemDelegate(delegate);
    const QImage image = View()->viewport()->grab().toImage();
    if (delegate) View()->setItemDelegate(own);
    if (const QByteArray dir = qgetenv("LIST_SHOTS"); !dir.isEmpty()) image.save(dir + "/" + name + ".png");
    return image;
  }

  std::unique_ptr<QWidget> m_window;
  CWnd m_host;
  CListCtrl m_list;
};

TEST_F(ListPaintTest, CellsLookAsTheStandardDelegateDrawsThem) {
  struct Case {
    const char* name;
    std::vector<int> selected;  // rows
    int current;                // -1: none
    bool enabled = true;
  };
  const std::vector<Case> cases{
      {"plain", {}, -1},
      {"selected", {1, 3}, -1},
      {"selected with a current row", {2}, 2},
      {"disabled", {1}, -1, false},
  };
  QStyledItemDelegate standard;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    View()->setEnabled(c.enabled);
    View()->clearSelection();
    View()->setCurrentIndex({});
    for (int row : c.selected) {
      View()->selectionModel()->select(View()->model()->index(row, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    if (c.current >= 0) {
      View()->setFocus();
      View()->selectionModel()->setCurrentIndex(View()->model()->index(c.current, 1), QItemSelectionModel::NoUpdate);
    }
    const QImage before = Shot(&standard, (std::string(c.name) + " standard").c_str());
    const QImage after = Shot(nullptr, (std::string(c.name) + " list").c_str());
    ExpectSamePixels(before, after);
  }
}

// The texts laid out for the cells are kept up to a bound, past which the
// oldest go one for each new one: cells drawn from texts kept, laid out
// afresh, or laid out again after they went still look as the standard
// delegate draws them.
TEST_F(ListPaintTest, CellsLookTheSameOnceTheirTextsOutnumberTheKeptOnes) {
  constexpr int kRows = 800;  // 4,800 texts of their own: more than the 4,096 kept
  m_list.DeleteAllItems();
  for (int r = 0; r < kRows; ++r) {
    std::vector<QString> texts{"9002"};
    for (int c = 1; c < 7; ++c) texts.push_back(QString("%1.%2").arg(r).arg(c));
    m_list.InsertItem(r, texts);
  }
  m_window->resize(760, 2400);
  View()->resize(m_window->size());
  const int shown = View()->viewport()->height() / View()->rowHeight(0);
  std::vector<int> tops;
  for (int top = 0; top < kRows; top += shown) tops.push_back(top);
  // Down through every row, then up again to rows whose texts have gone.
  const std::vector<int> down = tops;
  tops.insert(tops.end(), down.rbegin(), down.rend());
  QStyledItemDelegate standard;
  for (const int top : tops) {
    SCOPED_TRACE(testing::Message() << "rows from " << top);
    View()->verticalScrollBar()->setValue(top);
    ExpectSamePixels(Shot(&standard, "many standard"), Shot(nullptr, "many list"));
  }
}

// Rows inserted move what is drawn below them instead of repainting the
// viewport: only the rows that come into view are painted, a row below the
// view paints nothing, and what the screen shows is what a full paint draws
// (with a selected row and a current cell among those moved).
TEST_F(ListPaintTest, InsertedRowsPaintOnlyWhatComesIntoView) {
  QAbstractItemView* view = View();
  QWidget* viewport = view->viewport();
  QScrollBar* bar = view->verticalScrollBar();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
  for (int r = 0; r < 40; ++r) m_list.InsertItem(4, std::vector<QString>{"9002", QString("198.18.1.%1").arg(r)});
  view->selectionModel()->select(view->model()->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  view->setFocus();
  view->selectionModel()->setCurrentIndex(view->model()->index(3, 1), QItemSelectionModel::NoUpdate);
  const int rowHeight = View()->rowHeight(0);
  struct Case {
    const char* name;
    int scrolledTo;  // the first row shown
    int at;          // where the rows go: -1 below the last
    int rows;
    int paintedRows;  // the height painted, in rows
  };
  const Case cases[] = {
      {"one row at the top", 0, 0, 1, 1},
      {"three rows at the top in one pass", 0, 0, 3, 3},
      {"a row among the rows shown", 0, 2, 1, 1},
      {"a row at the top, scrolled down", 10, 0, 1, 1},
      {"a row below the view", 0, -1, 1, 0},
  };
  int n = 0;
  // Wide enough for every column, and so narrow that the horizontal scroll bar shows too.
  for (const int width : {760, 300}) {
    view->resize(width, view->height());
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << width << " wide");
      bar->setValue(c.scrolledTo);
      view->update();  // the screen as a full paint draws it, whatever earlier cases left
      Settle();
      ASSERT_EQ(view->horizontalScrollBar()->isVisible(), width < 700);
      PaintArea area(viewport), vertical(bar), horizontal(view->horizontalScrollBar());
      for (int i = 0; i < c.rows; ++i) {
        const int at = c.at < 0 ? m_list.GetItemCount() : c.at;
        m_list.InsertItem(at, std::vector<QString>{"9002", QString("new %1").arg(n++)});
      }
      Settle();
      // The current cell's focus frame is drawn afresh wherever it went.
      const QRegion rows = area.painted - view->visualRect(view->currentIndex());
      EXPECT_EQ(rows.boundingRect().height(), c.paintedRows * rowHeight);
      // The scroll bars only about the slider's ends, if at all.
      int tallest = 0;
      for (const QRect& r : vertical.painted) tallest = std::max(tallest, r.height());
      EXPECT_LT(tallest, bar->height() / 4);
      EXPECT_TRUE(horizontal.painted.isEmpty());
      ExpectSamePixels(view->grab().toImage(), ShownOnScreen(view));
      // The range the rows were given is the one the table's own layout gives them.
      const std::pair<int, int> range{bar->maximum(), bar->pageStep()};
      view->doItemsLayout();
      EXPECT_EQ(range, std::make_pair(bar->maximum(), bar->pageStep()));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The fixtures create widgets, which need the application object to exist before any test runs.
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
