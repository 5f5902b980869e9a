// explorer_list_bench: the explorer's file list (details mode, offscreen)
// showing a folder of the other computer (the remote file system over
// loopback TCP, as filecopy_bench sets it up) that holds 100,000 entries:
// 99,000 files of mixed extensions and sizes and 1,000 subfolders.
//
//   explorer_list_bench [--frame] [entries, default 100000] [rounds, default 3]
//
// Measures (best of `rounds` each):
//   first paint  ShowFolder to the first viewport paint with rows (the
//                listing runs on a thread of its own; the event loop runs
//                meanwhile);
//   full list    ShowFolder to every row's cells formatted and a scroll to the
//                end painted;
//   re-sort      a click on the Size header to its next paint;
//   baseline     `ls -l` of the same folder on the serving side, its output
//                sent over a plain TCP connection on the loopback link and
//                read to the end.
// Goals: first paint <= 1.5 x baseline, full list <= 2 x, re-sort <= 0.5 x.
//
// --frame: the same through a whole explorer frame (CDragDropFrame, both
// computers' trees and lists, details view): from selecting the folder in
// the remote tree to the remote list's first paint and its full list, and a
// click on the Name header to its paint, with the same baseline and goals.
// Also printed, to see where the time goes: the listing calls alone (GetFiles,
// then GetSubFolders and one GetFileInfo per subfolder) and Populate alone.
//
// --subfolders [folders, default 100000] [rounds, default 3]: a folder that
// holds only subfolders, on this computer and on the other: the folder tree's
// expansion of it and the file list's ShowFolder of it, each to its first
// paint with every row there, beside `ls -l` of the folder (read from a pipe
// here, sent over loopback TCP for the other computer). Also the longest time
// the user-interface thread did not answer a posted event meanwhile.
// Goals: each at most 2 x its baseline; the longest unanswered time < 0.5 s.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QHeaderView>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include "BenchSupport.h"
#include "HVSync/Explorer/DragDropFrame.h"
#include "HVSync/FileViews/FileSystemListCtrl.h"
#include "HVSync/FileViews/FileSystemTreeCtrl.h"
#include "OrvelleLib/FileSystems/ExceptionlessFileSystem.h"
#include "Platform/Platform.h"

using namespace Bench;
using Base::SmartPtr;

namespace {

// Notes the end of every paint of the watched widget (only of those during
// which `counts` holds, when it is set).
class PaintWatch : public QObject {
public:
    Clock::time_point lastPaint{};
    int paints = 0;
    std::function<bool()> counts;
    bool Filter(QObject* o, QEvent* e) {
        if (e->type() != QEvent::Paint || m_inside) return false;
        // The view paints (through the scroll area's own filter) inside this
        // call; the time after it is the end of the paint.
        m_inside = true;
        QCoreApplication::sendEvent(o, e);
        m_inside = false;
        if (counts && !counts()) return true;
        lastPaint = Clock::now();
        ++paints;
        return true;
    }
    bool eventFilter(QObject* o, QEvent* e) override { return Filter(o, e); }

private:
    bool m_inside = false;
};

// Runs the events that come, sleeping until one does as the application's
// event loop does: a thread that spun here would take a core from the
// listing's thread and the other computer. Back within 50 ms at the latest
// (a timer), for the callers' time-outs.
void RunEvents() {
    QTimer wake;
    wake.start(50);
    QApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::AllEvents);
}

// Runs the event loop until the watch has seen a paint after `after`.
bool WaitForPaint(PaintWatch& watch, int paintsBefore, double timeoutSeconds = 120) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (watch.paints == paintsBefore) {
        if (Clock::now() > deadline) return false;
        RunEvents();
    }
    return true;
}

// `ls -l folder` with its standard output on a pipe, read to the end by this
// process; seconds, -1 on failure.
double LsOverPipe(const fs::path& folder, uint64_t& bytes) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    const auto t0 = Clock::now();
    pid_t child = ::fork();
    if (child == 0) {
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        ::execlp("ls", "ls", "-l", folder.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    bytes = 0;
    char buffer[1 << 16];
    for (;;) {
        ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        bytes += static_cast<uint64_t>(n);
    }
    const auto t1 = Clock::now();
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(fds[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return Seconds(t0, t1);
}

// `ls -l folder` with its standard output on a loopback TCP connection,
// read to the end by this process; seconds, -1 on failure.
double LsOverTcp(const fs::path& folder, uint64_t& bytes) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 1) != 0) return -1;
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    const auto t0 = Clock::now();
    pid_t child = ::fork();
    if (child == 0) {
        int out = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(out, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(127);
        ::dup2(out, 1);
        ::close(out);
        ::execlp("ls", "ls", "-l", folder.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int in = ::accept(listener, nullptr, nullptr);
    bytes = 0;
    char buffer[1 << 16];
    for (;;) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n <= 0) break;
        bytes += static_cast<uint64_t>(n);
    }
    const auto t1 = Clock::now();
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(in);
    ::close(listener);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return Seconds(t0, t1);
}

void Best(double& kept, double s) {
    if (s > 0 && (kept <= 0 || s < kept)) kept = s;
}

// The longest time the user-interface thread left a posted event waiting:
// between Start and Stop a thread posts one event, waits for its answer,
// notes how long it waited, pauses a moment and posts the next.
class AnswerWatch : public QObject {
public:
    ~AnswerWatch() override { Stop(); }
    void Start() {
        Stop();
        m_longest = 0;
        m_stop = false;
        m_thread = std::thread([this] {
            std::unique_lock<std::mutex> lock(m_mutex);
            while (!m_stop) {
                m_answered = false;
                const auto posted = Clock::now();
                QCoreApplication::postEvent(this, new QEvent(kPulse));
                m_cv.wait(lock, [this] { return m_answered || m_stop; });
                m_longest = std::max(m_longest, Seconds(posted, Clock::now()));
                m_cv.wait_for(lock, std::chrono::milliseconds(2), [this] { return m_stop; });
            }
        });
    }
    // Seconds.
    double Stop() {
        if (m_thread.joinable()) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_stop = true;
            }
            m_cv.notify_all();
            m_thread.join();
            QCoreApplication::removePostedEvents(this, kPulse);
        }
        return m_longest;
    }
    bool event(QEvent* e) override {
        if (e->type() != kPulse) return QObject::event(e);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_answered = true;
        }
        m_cv.notify_all();
        return true;
    }

private:
    static constexpr QEvent::Type kPulse = static_cast<QEvent::Type>(QEvent::User + 75);
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_answered = false, m_stop = false;
    double m_longest = 0;
    std::thread m_thread;
};

// Runs the event loop until `done` holds and a paint of the watched widget
// has ended after that; false after the time-out.
template <typename Done>
bool WaitForRowsPainted(PaintWatch& watch, QWidget* viewport, Done done, double timeoutSeconds = 600) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (!done()) {
        if (Clock::now() > deadline) return false;
        RunEvents();
    }
    const int paints = watch.paints;
    viewport->update();
    return WaitForPaint(watch, paints, timeoutSeconds);
}


// The figures of one computer's folder of subfolders.
struct SubfolderFigures {
    double tree = 0, list = 0, baseline = 0, treeUnanswered = 0, listUnanswered = 0;
    uint64_t lsBytes = 0;
};

// The tree's expansion and the list's ShowFolder of C:\many on `fileSystem`,
// best of `rounds`; the baseline by `ls`. 0 or 1.
int RunSubfolders(OrvelleLib::IFileSystem* fileSystem, int folders, int rounds, SubfolderFigures& f,
                  const std::function<double(uint64_t&)>& ls) {
    AnswerWatch answers;
    for (int round = 0; round < rounds; ++round) {
        {
            // A new tree each round: a folder is listed on its first expansion only.
            HVShare::CFileSystemTreeCtrl tree;
            tree.resize(400, 700);
            tree.show();
            if (!tree.Initialize(fileSystem, 0, new OrvelleLib::CFolderFilter())) return 1;
            QApplication::processEvents();
            const QModelIndex c = tree.FindRootItem(u"C:");
            tree.ExpandItem(c);
            tree.WaitForListings();
            QApplication::processEvents();
            const QPersistentModelIndex many = tree.FindChildItem(c, u"many");
            if (!many.isValid()) return 1;
            PaintWatch watch;
            tree.viewport()->installEventFilter(&watch);
            answers.Start();
            const auto t0 = Clock::now();
            tree.ExpandItem(many);
            if (!WaitForRowsPainted(watch, tree.viewport(), [&] { return tree.model()->rowCount(many) == folders; }))
                return 1;
            Best(f.tree, Seconds(t0, watch.lastPaint));
            f.treeUnanswered = std::max(f.treeUnanswered, answers.Stop());
            tree.viewport()->removeEventFilter(&watch);
        }
        {
            HVShare::CFileSystemListCtrl list;
            if (!list.Initialize(fileSystem, nullptr)) return 1;
            list.SetViewMode(HVShare::CFileSystemListCtrl::ViewDetails);
            list.resize(1000, 700);
            list.show();
            QApplication::processEvents();
            PaintWatch watch;
            QWidget* viewport = list.DetailsView()->viewport();
            viewport->installEventFilter(&watch);
            answers.Start();
            const auto t0 = Clock::now();
            list.ShowFolder(u"C:\\many");
            if (!WaitForRowsPainted(watch, viewport, [&] { return list.GetItemCount() == folders; })) return 1;
            Best(f.list, Seconds(t0, watch.lastPaint));
            f.listUnanswered = std::max(f.listUnanswered, answers.Stop());
            viewport->removeEventFilter(&watch);
        }
        Best(f.baseline, ls(f.lsBytes));
    }
    return 0;
}

void ReportSubfolders(const char* where, const SubfolderFigures& f) {
    const double ms = 1000.0;
    std::printf("%s: ls -l %.1f ms (%llu bytes), tree expansion %.1f ms, list ShowFolder %.1f ms\n", where,
                f.baseline * ms, static_cast<unsigned long long>(f.lsBytes), f.tree * ms, f.list * ms);
    const std::string tree = std::string(where) + " tree expansion / ls -l";
    const std::string list = std::string(where) + " list ShowFolder / ls -l";
    const std::string treeWait = std::string(where) + " tree, longest unanswered";
    const std::string listWait = std::string(where) + " list, longest unanswered";
    PrintGoalAtMost(tree.c_str(), f.tree / f.baseline, 2.0);
    PrintGoalAtMost(list.c_str(), f.list / f.baseline, 2.0);
    PrintGoalAtMost(treeWait.c_str(), f.treeUnanswered, 0.5, " s");
    PrintGoalAtMost(listWait.c_str(), f.listUnanswered, 0.5, " s");
}

}  // namespace

// The figures of one way of showing the folder.
struct Figures {
    double firstPaint = 0, fullList = 0, resort = 0, baseline = 0;
    uint64_t lsBytes = 0;
    int rows = 0;
};

void Report(const Figures& f, int entries, const char* resortName) {
    const double ms = 1000.0;
    std::printf("rows shown: %d (of %d entries), ls -l output %llu bytes\n", f.rows, entries,
                static_cast<unsigned long long>(f.lsBytes));
    std::printf("baseline ls -l over TCP : %8.1f ms\n", f.baseline * ms);
    std::printf("first paint             : %8.1f ms  (%.2f x baseline, goal <= 1.5)\n", f.firstPaint * ms,
                f.firstPaint / f.baseline);
    std::printf("full list               : %8.1f ms  (%.2f x baseline, goal <= 2)\n", f.fullList * ms,
                f.fullList / f.baseline);
    std::printf("%-24s: %8.1f ms  (%.2f x baseline, goal <= 0.5)\n", resortName, f.resort * ms,
                f.resort / f.baseline);
}

// Every row's cells formatted; the number of characters.
qsizetype FormatAll(const QAbstractItemModel* model) {
    qsizetype chars = 0;
    for (int r = 0; r < model->rowCount(); ++r)
        for (int c = 0; c < 4; ++c) chars += model->index(r, c).data().toString().size();
    return chars;
}

// A click in the middle of a header section.
void ClickHeader(QHeaderView* header, int section) {
    const QPoint at(header->sectionViewportPosition(section) + header->sectionSize(section) / 2, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

// Through a whole explorer frame: the remote tree's selection of the folder
// to the remote list's paints; the Name header to its paint. 0 or 1.
int RunFrame(Bench::TwoComputers& computers, const fs::path& big, int rounds, Figures& f) {
    SmartPtr<OrvelleLib::IFileSystem> local(computers.left.Get());
    SmartPtr<OrvelleLib::IFileSystem> remote = new OrvelleLib::CExceptionlessFileSystem(computers.remote.Get());
    SmartPtr<HVShare::CUiState> ui = new HVShare::CUiState();
    QPointer<HVShare::CDragDropFrame> frame =
        HVShare::CDragDropFrame::LoadNew(new HVShare::CDragDropFrame(local, remote, 0, 0, u"", ui));
    if (!frame) {
        std::fprintf(stderr, "explorer_list_bench: the frame was not created\n");
        return 1;
    }
    frame->resize(1400, 1000);
    frame->show();
    frame->OnCommand(32780);  // Details
    QApplication::processEvents();
    // The panes list their first folders on threads of their own: done
    // before the first round, as a frame made at once was.
    for (HVShare::CNavigationView* nav : {frame->LocalTree(), frame->RemoteTree()}) nav->Tree()->WaitForListings();
    for (HVShare::CFileSystemListView* pane : {frame->LocalList(), frame->RemoteList()})
        pane->ListCtrl()->WaitForListings();
    QApplication::processEvents();
    HVShare::CFileSystemTreeCtrl* tree = frame->RemoteTree()->Tree();
    HVShare::CFileSystemListCtrl* list = frame->RemoteList()->ListCtrl();
    QTreeView* view = list->DetailsView();
    PaintWatch watch;
    view->viewport()->installEventFilter(&watch);
    int result = 0;
    for (int round = 0; round < rounds && result == 0; ++round) {
        // The drive first (its list holds only the folder), then the folder.
        tree->ExpandToPath(u"C:", 1);
        tree->WaitForListings();
        QApplication::processEvents();
        const QModelIndex item = tree->FindItemByPath(u"C:\\big");
        if (!item.isValid()) {
            std::fprintf(stderr, "explorer_list_bench: no C:\\big in the remote tree\n");
            result = 1;
            break;
        }
        // The list's listing runs on its own thread: its first paint with
        // the folder's rows.
        watch.counts = [list] { return !list->IsListing() && list->FolderPath == u"C:\\big"; };
        int paints = watch.paints;
        const auto t0 = Clock::now();
        tree->setCurrentIndex(item);
        const double selected = Seconds(t0, Clock::now());
        if (!WaitForPaint(watch, paints)) return 1;
        watch.counts = nullptr;
        std::printf("round %d: selection handled %.1f ms, first paint %.1f ms\n", round + 1, selected * 1000.0,
                    Seconds(t0, watch.lastPaint) * 1000.0);
        f.rows = list->GetItemCount();
        Best(f.firstPaint, Seconds(t0, watch.lastPaint));
        const qsizetype chars = FormatAll(list->Model());
        paints = watch.paints;
        view->scrollToBottom();
        if (!WaitForPaint(watch, paints)) return 1;
        Best(f.fullList, Seconds(t0, watch.lastPaint));
        if (chars == 0) result = 1;

        // Name is the sort column after every listing: the click turns it over.
        paints = watch.paints;
        const auto t1 = Clock::now();
        ClickHeader(view->header(), 0);
        if (!WaitForPaint(watch, paints)) return 1;
        Best(f.resort, Seconds(t1, watch.lastPaint));
        if (list->SortColumn != 0 || list->SortAscending != 0) {
            std::fprintf(stderr, "explorer_list_bench: the click did not sort by name, descending\n");
            result = 1;
        }
        Best(f.baseline, LsOverTcp(big, f.lsBytes));
    }
    view->viewport()->removeEventFilter(&watch);
    if (frame) frame->close();
    QApplication::processEvents();
    return result;
}


// --subfolders: the folder C:\many of both computers' drive holds only
// `folders` subfolders.
int SubfoldersMain(int argc, char** argv) {
    const int folders = argc > 1 && std::atoi(argv[1]) > 0 ? std::atoi(argv[1]) : 100000;
    const int rounds = argc > 2 && std::atoi(argv[2]) > 0 ? std::atoi(argv[2]) : 3;
    if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
    int qargc = 1;
    QApplication app(qargc, argv);
    char pattern[] = "/var/tmp/explorer_list_bench.XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const fs::path root = pattern;
    std::printf("preparing %d subfolders...\n", folders);
    for (const char* side : {"left", "right"}) {
        fs::create_directories(root / side / "many");
        // Names in no order, as a listing from the disk comes.
        std::mt19937 gen(7);
        for (int i = 0; i < folders; ++i)
            fs::create_directory(root / side / "many" / ("Folder " + std::to_string(gen() % 1000000) + "_" + std::to_string(i)));
    }
    if (Platform::CPlatform::Initialize() != 1) {
        std::fprintf(stderr, "explorer_list_bench: the platform did not start\n");
        return 1;
    }
    int result = 0;
    {
        TwoComputers computers(root / "left", root / "right");
        if (!computers.Connect("explorer_list_bench")) return 1;
        SubfolderFigures local, remote;
        SmartPtr<OrvelleLib::IFileSystem> remoteFs = new OrvelleLib::CExceptionlessFileSystem(computers.remote.Get());
        result = RunSubfolders(computers.left.Get(), folders, rounds, local,
                               [&](uint64_t& bytes) { return LsOverPipe(root / "left" / "many", bytes); });
        if (result == 0)
            result = RunSubfolders(remoteFs.Get(), folders, rounds, remote,
                                   [&](uint64_t& bytes) { return LsOverTcp(root / "right" / "many", bytes); });
        if (result == 0) {
            std::printf("a folder of %d subfolders, best of %d rounds (longest unanswered: the worst round)\n", folders,
                        rounds);
            ReportSubfolders("this computer", local);
            ReportSubfolders("the other computer", remote);
        } else {
            std::fprintf(stderr, "explorer_list_bench: the folder's rows were not all shown\n");
        }
    }
    Platform::CPlatform::Uninitialize();
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return result;
}

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--subfolders") return SubfoldersMain(argc - 1, argv + 1);
    const bool throughFrame = argc > 1 && std::string(argv[1]) == "--frame";
    if (throughFrame) {
        --argc;
        ++argv;
    }
    const int entries = argc > 1 && std::atoi(argv[1]) > 0 ? std::atoi(argv[1]) : 100000;
    const int rounds = argc > 2 && std::atoi(argv[2]) > 0 ? std::atoi(argv[2]) : 3;
    const int folders = entries / 100;
    const int files = entries - folders;
    if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
    int qargc = 1;
    QApplication app(qargc, argv);

    char pattern[] = "/var/tmp/explorer_list_bench.XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    const fs::path root = pattern;
    const fs::path big = root / "right/big";
    fs::create_directories(root / "left");
    fs::create_directories(big);
    std::printf("preparing %d files and %d folders...\n", files, folders);
    static const char* kExtensions[] = {".txt", ".jpg", ".png", ".pdf", ".docx", ".mp3", ".zip", ".cpp", ".h", ".log",
                                        ".xlsx", ".mp4", ".html", ".json", ".tar.gz", ""};
    std::mt19937 gen(7);
    for (int i = 0; i < folders; ++i) fs::create_directory(big / ("Folder " + std::to_string(i)));
    for (int i = 0; i < files; ++i) {
        const std::string name = "file_" + std::to_string(gen() % 1000000) + "_" + std::to_string(i) +
                                 kExtensions[i % (sizeof kExtensions / sizeof kExtensions[0])];
        int fd = ::open((big / name).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        if (fd < 0) return 1;
        if (::ftruncate(fd, static_cast<off_t>(gen() % (64u << 20))) != 0) return 1;  // sparse
        ::close(fd);
    }

    if (Platform::CPlatform::Initialize() != 1) {
        std::fprintf(stderr, "explorer_list_bench: the platform did not start\n");
        return 1;
    }
    int result = 0;
    {
        TwoComputers computers(root / "left", root / "right");
        if (!computers.Connect("explorer_list_bench")) return 1;
        if (throughFrame) {
            Figures figures;
            result = RunFrame(computers, big, rounds, figures);
            if (result == 0) Report(figures, entries, "Name header re-sort");
        }
        if (!throughFrame) {
        SmartPtr<OrvelleLib::IFileSystem> remote = new OrvelleLib::CExceptionlessFileSystem(computers.remote.Get());

        HVShare::CFileSystemListCtrl list;
        if (!list.Initialize(remote.Get(), nullptr)) return 1;
        list.SetViewMode(HVShare::CFileSystemListCtrl::ViewDetails);
        list.resize(1000, 700);
        list.show();
        QApplication::processEvents();
        QTreeView* view = list.DetailsView();
        PaintWatch watch;
        view->viewport()->installEventFilter(&watch);

        // Where the time goes: the three listing calls and the subfolders'
        // information alone, then ShowFolder without painting.
        double listing = 0, populate = 0, filesCall = 0, foldersCalls = 0;
        for (int round = 0; round < rounds; ++round) {
            const auto t0 = Clock::now();
            auto fileList = remote->GetFiles(u"C:\\big");
            const auto tFiles = Clock::now();
            auto subFolders = remote->GetSubFolders(u"C:\\big");
            for (int i = 0; subFolders && i < subFolders->get_Count(); ++i)
                remote->GetFileInfo(remote->CombinePath(u"C:\\big", subFolders->get_Item(i)->Name));
            Best(listing, Seconds(t0, Clock::now()));
            Best(filesCall, Seconds(t0, tFiles));
            Best(foldersCalls, Seconds(tFiles, Clock::now()));
            list.ShowFolder(nullptr);
            const auto t1 = Clock::now();
            list.Populate(u"C:\\big");
            Best(populate, Seconds(t1, Clock::now()));
        }
        std::printf("remote listing calls    : %8.1f ms (GetFiles %.1f ms, GetSubFolders and %d GetFileInfo %.1f ms)\n",
                    listing * 1000.0, filesCall * 1000.0, folders, foldersCalls * 1000.0);
        std::printf("Populate                : %8.1f ms\n", populate * 1000.0);

        double firstPaint = 0, fullList = 0, resort = 0, baseline = 0;
        uint64_t lsBytes = 0;
        int rows = 0;
        for (int round = 0; round < rounds; ++round) {
            list.ShowFolder(nullptr);
            QApplication::processEvents();
            // The listing runs on its own thread: its first paint with rows.
            watch.counts = [&list] { return !list.IsListing() && list.GetItemCount() > 0; };
            int paints = watch.paints;
            const auto t0 = Clock::now();
            list.ShowFolder(u"C:\\big");
            if (!WaitForPaint(watch, paints)) return 1;
            watch.counts = nullptr;
            rows = list.GetItemCount();
            Best(firstPaint, Seconds(t0, watch.lastPaint));
            // Every row's cells, then the end of the list on screen.
            const QAbstractItemModel* model = list.Model();
            qsizetype chars = 0;
            for (int r = 0; r < model->rowCount(); ++r)
                for (int c = 0; c < 4; ++c) chars += model->index(r, c).data().toString().size();
            paints = watch.paints;
            view->scrollToBottom();
            if (!WaitForPaint(watch, paints)) return 1;
            Best(fullList, Seconds(t0, watch.lastPaint));
            if (chars == 0) result = 1;

            // The Size header clicked.
            QHeaderView* header = view->header();
            const QPoint at(header->sectionViewportPosition(3) + header->sectionSize(3) / 2, header->height() / 2);
            paints = watch.paints;
            const auto t1 = Clock::now();
            QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
            if (!WaitForPaint(watch, paints)) return 1;
            Best(resort, Seconds(t1, watch.lastPaint));
            if (list.SortColumn != 3) {
                std::fprintf(stderr, "explorer_list_bench: the click did not sort by size\n");
                result = 1;
            }

            Best(baseline, LsOverTcp(big, lsBytes));
        }
        const double ms = 1000.0;
        std::printf("rows shown: %d (of %d entries), ls -l output %llu bytes\n", rows, entries,
                    static_cast<unsigned long long>(lsBytes));
        std::printf("baseline ls -l over TCP : %8.1f ms\n", baseline * ms);
        std::printf("first paint             : %8.1f ms  (%.2f x baseline, goal <= 1.5)\n", firstPaint * ms,
                    firstPaint / baseline);
        std::printf("full list               : %8.1f ms  (%.2f x baseline, goal <= 2)\n", fullList * ms,
                    fullList / baseline);
        std::printf("Size header re-sort     : %8.1f ms  (%.2f x baseline, goal <= 0.5)\n", resort * ms,
                    resort / baseline);
        view->viewport()->removeEventFilter(&watch);
        }
    }
    Platform::CPlatform::Uninitialize();
    std::error_code ignored;
    fs::remove_all(root, ignored);
    return result;
}
