// The result view with a million hit lines, offscreen: time from the first
// result notice to the first painted row, paint times of scrolling,
// selecting and resizing, and memory per kept hit.
//
//   resultview_bench [files=100] [linesPerFile=10000]
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListView>
#include <QPaintEvent>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTemporaryDir>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/Prgprofile.h"
#include "engine/Srchdef.h"
#include "squ/Squdef.h"
#include "squ/Squviewfrm.h"

namespace {

// Stands in for the main window the view reports to. Only two members matter here: GetPattern
// returns the word being searched for, and SearchFinished sets the flag that ends main's wait
// loop.
class TStubUI : public TSquUIMain {
 public:
  void ShowStatus(TSquIF*, const QString&, int, int, int, int, int) override {}
  void ShowWarning(TSquIF*, const QString&) override {}
  void ShowFileInfo(TSquIF*, const QString&) override {}
  void SearchWord(const QString&, bool) override {}
  QString GetPattern() override { return QStringLiteral("hit"); }
  void SpecialSearch() override {}
  void ReadInputs(TSearchParams&) override {}
  void WriteInputs(const TSearchParams&) override {}
  void TabActivated() override {}
  void SearchFinished(bool, TSquIF*) override { finished = true; }
  void PushPatternHistory() override {}
  void EnterShortcutMode(int) override {}
  void LeaveShortcutMode() override {}
  bool IsShortcutDelayRunning() override { return false; }
  bool IsPatternDroppedDown() override { return false; }
  void RequestIdle() override {}
  bool finished = false;
};

// Resident memory from the second field of statm, counted in pages taken as 4096 bytes; the first
// field is read only to get past it. If the file cannot be read, the result is 0.
long RssBytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * 4096;
}

// Notes when the list first paints with rows.
class TPaintWatch : public QObject {
 public:
  // The filter goes on the viewport because a scroll area receives its paint events there, not on
  // the list widget itself.
  explicit TPaintWatch(QListView* list) : m_list(list) { list->viewport()->installEventFilter(this); }
  qint64 firstRowPaint = -1;
  // Must be set before the first paint that finds rows in the model, since eventFilter then reads
  // it unchecked. Paints of an empty list do not touch it.
  QElapsedTimer* clock = nullptr;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    // A filter sees the event before its target does, so the time noted is the start of the first
    // paint with rows, not its end. Later paints leave it alone.
    if (e->type() == QEvent::Paint && firstRowPaint < 0 && m_list->model()->rowCount() > 0)
      firstRowPaint = clock->nsecsElapsed();
    // Returning false lets the event go on to the list; true would keep it from painting.
    return false;
  }

 private:
  QListView* m_list;
};

// CPU time of this thread: on a shared, loaded machine the wall clock
// mostly measures the wait for a processor.
double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

struct Stats {
  double median, p95, max;
};

// Takes a copy, so the caller's samples keep their order, and needs at least one. With 200 samples
// the median is at index 100 and p95 at 190; with 50 they are at 25 and 47.
Stats Summarise(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.back()};
}

void Print(const char* what, const Stats& s) {
  std::printf("%-34s median %7.3f ms   p95 %7.3f ms   max %7.3f ms\n", what, s.median, s.p95, s.max);
}

}  // namespace

int main(int argc, char** argv) {
  // Qt chooses its platform plugin while QApplication is constructed, so this has to be set before
  // then.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  const int files = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
  const int lines = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, kMaxHitsPerFile) : 10000;
  QTemporaryDir root;
  for (const char* sub : {"config", "runtime", "cache", "tree"}) QDir(root.path()).mkpath(QLatin1String(sub));
  // The XDG rules want the runtime folder open to its owner alone, so the other permissions are
  // taken away.
  QFile::setPermissions(root.filePath(QStringLiteral("runtime")),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  // Set before QApplication and PrgProfile.Start, so that code looking up the XDG folders finds
  // those in the temporary folder and not the user's own.
  qputenv("XDG_CONFIG_HOME", root.filePath(QStringLiteral("config")).toUtf8());
  qputenv("XDG_RUNTIME_DIR", root.filePath(QStringLiteral("runtime")).toUtf8());
  qputenv("XDG_CACHE_HOME", root.filePath(QStringLiteral("cache")).toUtf8());
  QApplication app(argc, argv);
  PrgProfile.Start();

  const QString tree = root.filePath(QStringLiteral("tree"));
  for (int f = 0; f < files; ++f) {
    std::string text;
    text.reserve(static_cast<std::size_t>(lines) * 48);
    for (int l = 0; l < lines; ++l) {
      char buf[80];
      // A line takes 41 bytes with its line feed, within the 48 reserved per line, and holds "hit"
      // exactly once. The defaults of 100 files and 10,000 lines thus give 1,000,000 hit lines.
      std::snprintf(buf, sizeof buf, "%07d a hit line with a few words %04d\n", l, f);
      text += buf;
    }
    // The stream is a temporary that closes at the end of the statement, so each file is complete
    // before the search starts.
    std::ofstream(QStringLiteral("%1/f%2.txt").arg(tree).arg(f, 4, 10, QLatin1Char('0')).toStdString(), std::ios::binary)
        << text;
  }

  TStubUI ui;
  TSquViewFrame view(&ui, nullptr, QStringLiteral("Page1"));
  view.resize(1000, 700);
  view.show();
  QApplication::processEvents();
  QListView* list = view.ResultList();
  QElapsedTimer clock;
  TPaintWatch watch(list);
  watch.clock = &clock;
  qint64 firstNotice = -1;
  // Keeps the time of the first notice only, then pumps until Pump returns true, handling events
  // between the calls so that the list can paint while hits are still coming in.
  QObject::connect(&view, &TSquViewFrame::pumpRequested, &view, [&] {
    if (firstNotice < 0) firstNotice = clock.nsecsElapsed();
    while (!view.Pump()) QApplication::processEvents();  // paints between pumps, as the idle loop does
  });
  // Taken once the files are written and the empty window is shown, so the difference later on
  // covers the search and its results.
  const long rssBefore = RssBytes();
  const double cpuBefore = ThreadCpuMs();
  // Notice and paint times come from this one clock, so it must start before the search and the
  // two can be subtracted from each other.
  clock.start();
  view.StartSearch(u"hit", u"", FromQ(tree), u"*.txt", u"", sfSubDirs | sfAutoCode | sfSortByName);
  while (!ui.finished) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  const double total = clock.nsecsElapsed() / 1e6;
  QApplication::processEvents();
  const long rssAfter = RssBytes();
  const int rows = list->model()->rowCount();
  const std::uint32_t hits = view.Process()->HitCount();
  std::printf("rows %d (hit lines %u) in %.0f ms, GUI thread cpu %.0f ms\n", rows, hits, total,
              ThreadCpuMs() - cpuBefore);
  std::printf("start to first result notice            %8.2f ms\n", firstNotice / 1e6);
  std::printf("first result notice to first row painted %8.2f ms\n", (watch.firstRowPaint - firstNotice) / 1e6);
  // The divisor is at least 1, so a search without hits does not divide by zero.
  std::printf("resident memory per kept hit            %8.1f bytes (%ld bytes in all)\n",
              static_cast<double>(rssAfter - rssBefore) / std::max<std::uint32_t>(1, hits), rssAfter - rssBefore);
  std::printf("record sizes: hit %zu, file %zu bytes\n", sizeof(TFileLocItem), sizeof(TFileItem));

  // Measures one frame per step: the step, the events it causes, then repaint, which paints at
  // once where update would only queue it. CPU and wall time are kept apart and printed as two
  // rows.
  auto frames = [&](const char* what, int count, auto step) {
    std::vector<double> wall, cpu;
    for (int i = 0; i < count; ++i) {
      QElapsedTimer t;
      t.start();
      const double c0 = ThreadCpuMs();
      step(i);
      QApplication::processEvents();  // layout and scroll-bar work of the step
      list->viewport()->repaint();
      cpu.push_back(ThreadCpuMs() - c0);
      wall.push_back(t.nsecsElapsed() / 1e6);
    }
    Print((std::string(what) + " (cpu)").c_str(), Summarise(cpu));
    Print((std::string(what) + " (wall)").c_str(), Summarise(wall));
  };
  QScrollBar* bar = list->verticalScrollBar();
  QRandomGenerator rng(42);
  for (int preview : {0, 2}) {
    view.Process()->SetPreviewCount(preview);
    std::printf("-- preview lines %d\n", preview);
    // The scroll bar limits its value to its maximum, so once the end is reached the remaining
    // steps repaint the last page.
    frames("scroll by a page", 200, [&](int) { bar->setValue(bar->value() + bar->pageStep()); });
    // The upper bound of bounded is exclusive; the + 1 makes the very last position reachable.
    frames("scroll to random places", 200, [&](int) { bar->setValue(rng.bounded(bar->maximum() + 1)); });
    frames("scroll to the end and back", 50, [&](int i) { bar->setValue(i % 2 ? 0 : bar->maximum()); });
    frames("select a random row", 200, [&](int) {
      const int row = rng.bounded(rows);
      list->setCurrentIndex(list->model()->index(row, 0));
      list->scrollTo(list->currentIndex());
    });
    // Widths run from 1000 down to 730 and heights from 700 down to 580. The width differs from
    // one step to the next, so each step within the run is a real resize.
    frames("resize the window", 50, [&](int i) { view.resize(1000 - (i % 10) * 30, 700 - (i % 7) * 20); });
  }
  return 0;
}
