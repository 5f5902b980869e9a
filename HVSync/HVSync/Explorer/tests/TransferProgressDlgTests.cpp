// The transfer progress dialog with the sync engine's real file-operation
// task, copying from this computer to the other one (served over loopback
// TCP): questions answered through the message box, remembered answers,
// retries, and Cancel while the task is held inside a file or asks right
// after Cancel. Long steps are held by gates in a wrapping file system,
// never by time.
#include <sys/stat.h>

#include <atomic>
#include <deque>
#include <initializer_list>
#include <functional>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <gtest/gtest.h>

#include "FileOperationTestSupport.h"
#include "HVSync/Shell/AppMessages.h"
#include "HVSync/Explorer/DirectoryLocation.h"
#include "HVSync/Explorer/ErrorHandlerRequest.h"
#include "HVSync/Explorer/FileGroup.h"
#include "HVSync/Explorer/ProxyErrorHandler.h"
#include "HVSync/Explorer/TransferProgressDlg.h"
#include "HVSync/Explorer/UIErrorHandler.h"
#include "HVSync/Explorer/UserFileOperation.h"
#include "OrvelleLib/FileOperations/ParallelFileCopy.h"
#include "OrvelleLib/FileSystems/LocalFileSystem.h"
#include "OrvelleLib/Sync/SyncEngine.h"
#include "OsLayer/Sync/Event.h"
#include "OsLayer/Sync/Wait.h"
#include "Platform/Util.h"
#include "UILib/Kit/MessageBox.h"

namespace {

using namespace HVShare;
using Base::SmartPtr;
using Base::String;
using OrvelleLib::Answer;
using OrvelleLib::QuestionType;
using OrvelleLib::RetryAnswer;

constexpr Win32::DWORD kGuardMs = 120000;  // a watchdog, never a speed check

std::u16string S(const String& s) { return s.c_str() ? std::u16string(s.c_str()) : std::u16string(); }

// A gate that any thread may open and wait for.
class Gate {
public:
    void Open() { m_Event.Set(); }
    bool Wait() { return Os::WaitForSingle(&m_Event, kGuardMs) == Win32::WAIT_OBJECT_0; }
    bool IsOpen() { return Os::WaitForSingle(&m_Event, 0) == Win32::WAIT_OBJECT_0; }
    void Reset() { m_Event.Reset(); }

private:
    Os::Event m_Event{Os::EventReset::Manual, false};
};

// Answers message boxes from a script and records what they asked.
class BoxScript {
public:
    struct Step {
        int button;
        bool tick = false;
    };
    struct Seen {
        std::u16string text, checkBoxText;
        Win32::UINT type;
        Win32::UINT defaultButton;
    };
    BoxScript(std::initializer_list<Step> steps) : m_Steps(steps) {
        m_Previous = UILib::CMessageBox::SetTestHook([this](UILib::CMessageBox& box) -> std::optional<int> {
            seen.push_back({S(box.Text), S(box.CheckBoxText), box.Type, box.DefaultButtonId});
            if (m_Steps.empty()) {
                ADD_FAILURE() << "an unexpected box: " << box.Text.ToUtf8String();
                return Win32::IDCANCEL;
            }
            const Step step = m_Steps.front();
            m_Steps.pop_front();
            if (step.tick) {
                EXPECT_TRUE(box.CheckBox) << "no check box to tick";
                if (box.CheckBox) box.CheckBox->setChecked(true);
            }
            return step.button;
        });
    }
    ~BoxScript() { UILib::CMessageBox::SetTestHook(m_Previous); }
    size_t Left() const { return m_Steps.size(); }
    std::vector<Seen> seen;

private:
    std::deque<Step> m_Steps;
    UILib::CMessageBox::TestHook m_Previous;
};

class TransferProgressDlgTest : public fotest::TwoComputersTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(ConnectRemote());
        m_engine = new OrvelleLib::CSyncEngine(m_leftMap);
        m_dest = new fotest::CountingFs(m_remote.Get());
        std::filesystem::create_directories(Right("T"));
    }

    // The copy of the given files of this computer's C:\S into the other
    // computer's C:\T (through the counting file system).
    SmartPtr<CUserFileOperation::OperationList> CopyOf(const std::vector<std::u16string>& names) {
        SmartPtr<Base::List<String>> files = new Base::List<String>();
        for (const auto& n : names) files->Add(String((u"C:\\S\\" + n).c_str()));
        SmartPtr<CUserFileOperation> op = new CUserFileOperation();
        op->group = new CFileGroup(files, new Base::List<String>(), m_leftLocal.Get());
        op->location = new CDirectoryLocation(u"C:\\T", m_dest.Get());
        EXPECT_NE(0, op->Validate());
        EXPECT_EQ(2, op->kind);
        SmartPtr<CUserFileOperation::OperationList> list;
        op->BuildCopyOperations(list);
        EXPECT_TRUE(list);
        return list;
    }

    // One batch on a fresh task, as the frame runs it; `inLoop` runs once the
    // dialog's loop runs.
    // The batches copy to the other computer unless told otherwise.
    int RunBatch(SmartPtr<CUserFileOperation::OperationList> operations,
                 std::function<void(CTransferProgressDlg&)> inLoop = nullptr, bool otherComputer = true) {
        m_engine->ResetFileOperationTask();
        m_task = m_engine->FileOperationTask;
        m_task->Operations = operations;
        m_dialog = std::make_unique<CTransferProgressDlg>(m_task);
        m_dialog->WithOtherComputer = otherComputer;
        if (inLoop) {
            CTransferProgressDlg* dialog = m_dialog.get();
            QTimer::singleShot(0, dialog, [dialog, inLoop] { inLoop(*dialog); });
        }
        return m_dialog->DoModal();
    }

    // Three files in C:\S whose copies exist in C:\T with other contents.
    void ThreeExistingFiles(uint32_t seed) {
        for (int i = 1; i <= 3; ++i) {
            const std::string name = "f" + std::to_string(i) + ".txt";
            fotest::WriteRandomFile(Left("S/" + name), 5000 + i, seed + i);
            fotest::WriteRandomFile(Right("T/" + name), 100 + i, 900 + i);
        }
    }
    bool Copied(int i) {
        const std::string name = "f" + std::to_string(i) + ".txt";
        return fotest::SameBytes(Left("S/" + name), Right("T/" + name));
    }

    SmartPtr<OrvelleLib::CSyncEngine> m_engine;
    SmartPtr<fotest::CountingFs> m_dest;
    SmartPtr<OrvelleLib::CSyncEngine::CFileOperationTask> m_task;
    std::unique_ptr<CTransferProgressDlg> m_dialog;
};

TEST_F(TransferProgressDlgTest, YesTickedOverwritesAllThreeAndTheNextBatchAsksAgain) {
    ThreeExistingFiles(10);
    {
        BoxScript boxes({{Win32::IDYES, true}});
        EXPECT_EQ(Win32::IDOK, RunBatch(CopyOf({u"f1.txt", u"f2.txt", u"f3.txt"})));
        ASSERT_EQ(1u, boxes.seen.size());
        EXPECT_EQ(Win32::MB_YESNOCANCEL | Win32::MB_ICONWARNING, boxes.seen[0].type);
        EXPECT_EQ(u"Repeat my answer next time", boxes.seen[0].checkBoxText);
        EXPECT_NE(std::u16string::npos, boxes.seen[0].text.find(u"f1.txt"));
        EXPECT_NE(std::u16string::npos, boxes.seen[0].text.find(u"overwrite"));
        for (int i = 1; i <= 3; ++i) EXPECT_TRUE(Copied(i)) << i;
        // The first range ended busy mode.
        ASSERT_NE(nullptr, m_dialog->ProgressBar());
        EXPECT_GT(m_dialog->ProgressBar()->maximum(), 0);
    }
    // The next batch remembers nothing; Cancel in its first question ends it
    // (the task ends, so the dialog closes with IDOK) before anything is copied.
    ThreeExistingFiles(20);
    {
        BoxScript boxes({{Win32::IDCANCEL}});
        EXPECT_EQ(Win32::IDOK, RunBatch(CopyOf({u"f1.txt", u"f2.txt", u"f3.txt"})));
        EXPECT_EQ(1u, boxes.seen.size());
        for (int i = 1; i <= 3; ++i) EXPECT_FALSE(Copied(i)) << i;
    }
}

// Cancel made from inside the open question's loop (as the explorer's lost
// link does): the box closes, its question gets the cancel answer, and the
// wait runs after it, so nothing waits for the box's answer.
TEST_F(TransferProgressDlgTest, CancelFromInsideAnOpenQuestionClosesItAndEndsWithCancel) {
    ThreeExistingFiles(40);
    int questions = 0;
    UILib::CMessageBox::TestHook previous =
        UILib::CMessageBox::SetTestHook([&](UILib::CMessageBox&) -> std::optional<int> {
            ++questions;
            CTransferProgressDlg* dialog = m_dialog.get();
            QTimer::singleShot(0, dialog, [dialog] { dialog->OnCancel(); });
            return std::nullopt;  // the box stays open
        });
    const int result = RunBatch(CopyOf({u"f1.txt", u"f2.txt", u"f3.txt"}));
    UILib::CMessageBox::SetTestHook(previous);
    EXPECT_EQ(Win32::IDCANCEL, result);
    EXPECT_EQ(1, questions);
    EXPECT_TRUE(m_dialog->IsCanceling());
    EXPECT_FALSE(m_dialog->IsCancelPending());
    EXPECT_FALSE(m_task->IsRunning());
    for (int i = 1; i <= 3; ++i) EXPECT_FALSE(Copied(i)) << i;
}

TEST_F(TransferProgressDlgTest, NoSkipsOnlyThatFile) {
    ThreeExistingFiles(30);
    BoxScript boxes({{Win32::IDYES}, {Win32::IDNO}, {Win32::IDYES}});
    EXPECT_EQ(Win32::IDOK, RunBatch(CopyOf({u"f1.txt", u"f2.txt", u"f3.txt"})));
    EXPECT_EQ(3u, boxes.seen.size());
    EXPECT_TRUE(Copied(1));
    EXPECT_FALSE(Copied(2));
    EXPECT_TRUE(Copied(3));
}

TEST_F(TransferProgressDlgTest, TryAgainRetriesAFailedWriteContinueSkipsIt) {
    fotest::WriteRandomFile(Left("S/f1.txt"), 4000, 1);
    fotest::WriteRandomFile(Left("S/f2.txt"), 4000, 2);
    // The first write of each batch fails.
    std::atomic<int> failures{1};
    m_dest->failWrite = [&] { return failures.fetch_sub(1) > 0; };
    BoxScript boxes({{Win32::IDTRYAGAIN}, {Win32::IDCONTINUE}});
    EXPECT_EQ(Win32::IDOK, RunBatch(CopyOf({u"f1.txt"})));
    ASSERT_EQ(1u, boxes.seen.size());
    EXPECT_EQ(Win32::MB_CANCELTRYCONTINUE | Win32::MB_ICONWARNING, boxes.seen[0].type);
    EXPECT_TRUE(fotest::SameBytes(Left("S/f1.txt"), Right("T/f1.txt")));

    failures = 1;
    EXPECT_EQ(Win32::IDOK, RunBatch(CopyOf({u"f2.txt"})));
    EXPECT_EQ(2u, boxes.seen.size());
    EXPECT_FALSE(std::filesystem::exists(Right("T/f2.txt")));
}

// Cancel while the copy is held inside a large file: the task stops, the
// partial file is removed, the dialog ends with IDCANCEL and shows no box.
TEST_F(TransferProgressDlgTest, CancelInsideALargeFileEndsWithoutAPartialFile) {
    fotest::WriteRandomFile(Left("S/big.bin"), 6u << 20, 3);
    Gate inside;
    std::atomic<int> writes{0};
    m_dest->afterWrite = [&] {
        if (writes.fetch_add(1) != 0) return;
        inside.Open();
        // Held until Cancel has set the task's cancel event.
        Os::WaitForSingle(m_task->GetCancelEvent(), kGuardMs);
    };
    BoxScript boxes({});
    const int result = RunBatch(CopyOf({u"big.bin"}), [&](CTransferProgressDlg& dialog) {
        ASSERT_TRUE(inside.Wait());
        dialog.SendCommand(Win32::IDCANCEL);
    });
    EXPECT_EQ(Win32::IDCANCEL, result);
    EXPECT_TRUE(m_dialog->IsCanceling());
    EXPECT_EQ(0, m_task->IsRunning());
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_FALSE(std::filesystem::exists(Right("T/big.bin")));
    // The other computer deleted what it made for good: its Trash is empty.
    EXPECT_FALSE(std::filesystem::exists(m_dataHome.path() / "Trash" / "files" / "big.bin"));
    EXPECT_EQ(0u, m_dest->OpenWrittenHandles());
}

// After "Yes" to overwrite a large file on the other computer, Cancel inside
// the copy or "Continue" after a failed write leaves the old file there as it
// was (its bytes and its mode), no partial file under any name and nothing in
// the Trash; in the plain and the parallel copy.
TEST_F(TransferProgressDlgTest, AnOverwriteThatDoesNotFinishKeepsTheOldFile) {
    struct Case {
        const char* name;
        uint64_t size;
        bool cancel;  // else the write fails and is answered Continue
    } cases[] = {
        {"plain, cancelled", 6u << 20, true},
        {"plain, failed write skipped", 6u << 20, false},
        {"parallel, cancelled", OrvelleLib::CCopyFileParallelOperation::kParallelThreshold + 4096, true},
        {"parallel, failed write skipped", OrvelleLib::CCopyFileParallelOperation::kParallelThreshold + 4096, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.size > (64u << 20)) {
            hvtest::WriteFile(Left("S/big.bin"), "");
            std::filesystem::resize_file(Left("S/big.bin"), c.size);  // sparse
        } else {
            fotest::WriteRandomFile(Left("S/big.bin"), c.size, 6);
        }
        fotest::WriteRandomFile(Right("T/big.bin"), 70000, 7);
        const std::string old = hvtest::ReadFile(Right("T/big.bin"));
        ASSERT_EQ(::chmod(Right("T/big.bin").c_str(), 0640), 0);
        Gate inside;
        std::atomic<int> writes{0};
        m_dest->afterWrite = nullptr;
        m_dest->failWrite = nullptr;
        if (c.cancel) {
            m_dest->afterWrite = [&] {
                if (writes.fetch_add(1) != 0) return;
                inside.Open();
                Os::WaitForSingle(m_task->GetCancelEvent(), kGuardMs);
            };
        } else {
            m_dest->failWrite = [] { return true; };
        }
        std::optional<BoxScript> script;
        if (c.cancel)
            script.emplace(std::initializer_list<BoxScript::Step>{{Win32::IDYES}});
        else
            script.emplace(std::initializer_list<BoxScript::Step>{{Win32::IDYES}, {Win32::IDCONTINUE}});
        BoxScript& boxes = *script;
        // The question is answered on this thread: the gate is polled from
        // the dialog's loop, never waited for in it.
        QTimer poll;
        const int result = RunBatch(CopyOf({u"big.bin"}), [&](CTransferProgressDlg& dialog) {
            if (!c.cancel) return;
            QObject::connect(&poll, &QTimer::timeout, &dialog, [&] {
                if (!inside.IsOpen()) return;
                poll.stop();
                dialog.SendCommand(Win32::IDCANCEL);
            });
            poll.start(1);
        });
        EXPECT_EQ(c.cancel ? Win32::IDCANCEL : Win32::IDOK, result);
        ASSERT_GE(boxes.seen.size(), 1u);
        EXPECT_NE(std::u16string::npos, boxes.seen[0].text.find(u"overwrite"));
        EXPECT_EQ(0u, boxes.Left());
        EXPECT_EQ(hvtest::ReadFile(Right("T/big.bin")), old);
        struct stat st {};
        ASSERT_EQ(::stat(Right("T/big.bin").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(Right("T"))) names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"big.bin"});
        EXPECT_FALSE(std::filesystem::exists(m_dataHome.path() / "Trash" / "files" / "big.bin"));
        EXPECT_EQ(0u, m_dest->OpenWrittenHandles());
    }
}

// The bar follows the bytes written: held right after the write that passes
// each quarter of a large file, the bar shows at least what was written
// before that write (every record the task posted before the hold shown).
TEST_F(TransferProgressDlgTest, TheBarFollowsTheBytesWritten) {
    constexpr uint64_t kSize = 12u << 20;
    fotest::WriteRandomFile(Left("S/big.bin"), kSize, 5);
    struct Hold {
        uint64_t before = 0;  // bytes written before the write held after
        Gate reached, go;
    };
    Hold holds[3];
    std::atomic<int> next{0};
    std::atomic<uint64_t> previous{0};
    m_dest->afterWrite = [&] {
        const uint64_t written = m_dest->bytesWritten.load();
        const uint64_t before = previous.exchange(written);
        const int i = next.load();
        if (i >= 3 || written < kSize / 4 * static_cast<uint64_t>(i + 1)) return;
        next.store(i + 1);
        holds[i].before = before;
        holds[i].reached.Open();
        holds[i].go.Wait();
    };
    BoxScript boxes({});
    std::vector<std::pair<double, double>> seen;  // bar, bytes written before the held write
    const int result = RunBatch(CopyOf({u"big.bin"}), [&](CTransferProgressDlg& dialog) {
        for (Hold& hold : holds) {
            ASSERT_TRUE(hold.reached.Wait());
            // What the task posted before the hold.
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            QProgressBar* bar = dialog.ProgressBar();
            ASSERT_NE(bar, nullptr);
            const double shown = bar->maximum() > 0 ? double(bar->value()) / bar->maximum() : 0.0;
            seen.emplace_back(shown, double(hold.before) / double(kSize));
            hold.go.Open();
        }
    });
    for (Hold& hold : holds) hold.go.Open();
    EXPECT_EQ(Win32::IDOK, result);
    ASSERT_EQ(seen.size(), 3u);
    for (const auto& [shown, written] : seen) EXPECT_GE(shown + 0.01, written) << "bar " << shown << ", written " << written;
    EXPECT_TRUE(fotest::SameBytes(Left("S/big.bin"), Right("T/big.bin")));
}

// The write fails right after Cancel, so the operation asks whether to retry
// while the user-interface thread is already waiting for the task: the proxy
// answers Cancel (3) without a box, and the dialog ends with IDCANCEL.
TEST_F(TransferProgressDlgTest, RetryAskedRightAfterCancelIsAnsweredCancelWithoutABox) {
    fotest::WriteRandomFile(Left("S/f1.txt"), 4000, 4);
    Gate inside;
    std::atomic<int> calls{0};
    std::atomic<int> proxyAnswer{-1};
    m_dest->failWrite = [&] {
        if (calls.fetch_add(1) != 0) return true;
        inside.Open();
        // Opens when Cancel sets the cancel event; the operation then asks.
        Os::WaitForSingle(m_task->GetCancelEvent(), kGuardMs);
        proxyAnswer = static_cast<int>(m_dialog->ProxyHandler->AskRetry(u"Error copying", 5));
        return true;
    };
    BoxScript boxes({});
    const int result = RunBatch(CopyOf({u"f1.txt"}), [&](CTransferProgressDlg& dialog) {
        ASSERT_TRUE(inside.Wait());
        dialog.SendCommand(Win32::IDCANCEL);
    });
    EXPECT_EQ(Win32::IDCANCEL, result);
    EXPECT_EQ(3, proxyAnswer.load());
    EXPECT_EQ(1, calls.load());  // no retry
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_FALSE(std::filesystem::exists(Right("T/f1.txt")));
}

// Requests that reach the dialog while it waits after Cancel (sent by a proxy
// that does not know the task) are answered at once without a box, and the
// progress records that come with them change nothing: the bar stays, and
// the status keeps saying that the copy is being cancelled.
TEST_F(TransferProgressDlgTest, RequestsAndRecordsDuringTheCancelWait) {
    fotest::WriteRandomFile(Left("S/f1.txt"), 4000, 5);
    Gate inside;
    std::atomic<int> writes{0};
    std::atomic<int> question{-1}, retry{-1};
    m_dest->beforeWrite = [&] {
        if (writes.fetch_add(1) != 0) return;
        inside.Open();
        Os::WaitForSingle(m_task->GetCancelEvent(), kGuardMs);
        CTransferProgressDlg::CProxyErrorHandler unaware(m_dialog->MessageWindow.GetWindowId(), nullptr);
        m_dialog->ProgressFanOut->SetRange(7);
        m_dialog->ProgressFanOut->SetPosition(5);
        m_dialog->ProgressFanOut->SetText(u"late");
        question = static_cast<int>(unaware.AskQuestion(QuestionType::FileExists, u"overwrite?"));
        retry = static_cast<int>(unaware.AskRetry(u"retry?", 5));
        unaware.ShowError(u"error");
    };
    BoxScript boxes({});
    int maxBefore = -1, valueBefore = -1;
    QString textBefore;
    const int result = RunBatch(CopyOf({u"f1.txt"}), [&](CTransferProgressDlg& dialog) {
        ASSERT_TRUE(inside.Wait());
        maxBefore = dialog.ProgressBar()->maximum();
        valueBefore = dialog.ProgressBar()->value();
        textBefore = dialog.StatusText()->text();
        dialog.SendCommand(Win32::IDCANCEL);
    });
    EXPECT_EQ(Win32::IDCANCEL, result);
    EXPECT_EQ(1, question.load());
    EXPECT_EQ(3, retry.load());
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_EQ(maxBefore, m_dialog->ProgressBar()->maximum());
    EXPECT_EQ(valueBefore, m_dialog->ProgressBar()->value());
    EXPECT_NE(textBefore, m_dialog->StatusText()->text());
    EXPECT_EQ(m_dialog->StatusText()->text().toStdU16String(),
              u"Cancelling... waiting for the other computer to finish its current step.");
}

// The other computer's disk, whose writes wait at a gate once the first has
// been made (the copy is then inside the file); what it wrote is counted.
class HeldWritesFs : public OrvelleLib::CLocalFileSystem {
public:
    using CLocalFileSystem::CLocalFileSystem;
    int WriteFile_(void* h, const void* b, Win32::DWORD n, Win32::DWORD* w) override {
        if (entered.fetch_add(1) > 0) {
            ++held;
            gate.Wait();
        }
        const int ok = CLocalFileSystem::WriteFile_(h, b, n, w);
        if (ok) {
            const uint64_t done = w ? *w : n;
            if (gate.IsOpen()) {
                ++writesAfter;
                uint64_t largest = largestAfter.load();
                while (done > largest && !largestAfter.compare_exchange_weak(largest, done)) {
                }
                bytesAfter += done;
            }
            bytes += done;
        }
        return ok;
    }
    // Ready for the next copy: the gate closed, the counts cleared.
    void Restart() {
        gate.Reset();
        entered = 0;
        held = 0;
        writesAfter = 0;
        bytes = 0;
        bytesAfter = 0;
        largestAfter = 0;
    }
    Gate gate;
    std::atomic<int> entered{0}, held{0}, writesAfter{0};
    std::atomic<uint64_t> bytes{0}, bytesAfter{0}, largestAfter{0};
};

class TransferProgressDlgHeldTest : public TransferProgressDlgTest {
protected:
    void SetUp() override {
        m_held = new HeldWritesFs(m_rightMap);
        m_rightLocal = m_held;
        TransferProgressDlgTest::SetUp();
    }
    void TearDown() override { m_held->gate.Open(); }
    SmartPtr<HeldWritesFs> m_held;
};

// Cancel while a large file's copy to the other computer is held there, in
// the writes of its sections: the press shows at once, while the copy is
// still held, that the copy is being cancelled (Cancel disabled, the status
// says so, and whether the other computer must first finish its step).
TEST_F(TransferProgressDlgHeldTest, CancelShowsAtOnceThatTheCopyIsBeingCancelled) {
    struct Case {
        const char* name;
        bool otherComputer;
        std::u16string text;
    };
    const Case cases[] = {
        {"with the other computer", true, u"Cancelling... waiting for the other computer to finish its current step."},
        {"on this computer", false, u"Cancelling..."},
    };
    hvtest::WriteFile(Left("S/big.bin"), "");
    std::filesystem::resize_file(Left("S/big.bin"), OrvelleLib::CCopyFileParallelOperation::kParallelThreshold + 4096);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_held->Restart();
        bool pressed = false, enabledAfterPress = true, heldAfterPress = false, runningAfterPress = false;
        QString text;
        // Opened once the dialog has been looked at after the press. Should
        // the press itself wait for the task, the gate opens after the
        // watchdog's time instead, so that the test ends (and fails).
        Gate looked;
        BoxScript boxes({});
        QTimer poll;
        std::thread opener;
        const int result = RunBatch(
            CopyOf({u"big.bin"}),
            [&](CTransferProgressDlg& dialog) {
                SmartPtr<Platform::CAsyncTask> task = m_task.Get();
                opener = std::thread([&, task] {
                    Os::WaitForSingle(task->GetCancelEvent(), kGuardMs);
                    looked.Wait();
                    m_held->gate.Open();
                });
                QObject::connect(&poll, &QTimer::timeout, &dialog, [&] {
                    if (m_held->bytes.load() == 0 || m_held->held.load() == 0) return;
                    poll.stop();
                    pressed = true;
                    dialog.SendCommand(Win32::IDCANCEL);
                    enabledAfterPress = dialog.GetDlgItem(Win32::IDCANCEL)->isEnabled();
                    text = dialog.StatusText()->text();
                    heldAfterPress = !m_held->gate.IsOpen();
                    runningAfterPress = m_task->IsRunning() != 0;
                    looked.Open();
                    m_held->gate.Open();
                });
                poll.start(1);
            },
            c.otherComputer);
        if (opener.joinable()) opener.join();
        EXPECT_EQ(Win32::IDCANCEL, result);
        EXPECT_TRUE(pressed);
        EXPECT_FALSE(enabledAfterPress);
        EXPECT_EQ(text.toStdU16String(), c.text);
        EXPECT_TRUE(heldAfterPress && runningAfterPress) << "the press waited for the copy";
        EXPECT_TRUE(boxes.seen.empty());
        EXPECT_EQ(0, m_task->IsRunning());
    }
}

// Once Cancel is given while a large file's copy to the other computer is
// held there, each of the copy's sections writes at most the one block
// (1 MiB, the plain copy's) it had under way, and no part of the file stays.
TEST_F(TransferProgressDlgHeldTest, ACancelledLargeCopyStopsAfterTheBlocksUnderWay) {
    constexpr uint64_t kBlock = 1u << 20;
    constexpr int kSections = OrvelleLib::CCopyFileParallelOperation::kSectionCount;
    hvtest::WriteFile(Left("S/big.bin"), "");
    std::filesystem::resize_file(Left("S/big.bin"), OrvelleLib::CCopyFileParallelOperation::kParallelThreshold + 4096);
    m_held->Restart();
    BoxScript boxes({});
    QTimer poll;
    std::thread opener;
    const int result = RunBatch(CopyOf({u"big.bin"}), [&](CTransferProgressDlg& dialog) {
        // The other computer goes on once the cancel is given.
        SmartPtr<Platform::CAsyncTask> task = m_task.Get();
        opener = std::thread([&, task] {
            Os::WaitForSingle(task->GetCancelEvent(), kGuardMs);
            m_held->gate.Open();
        });
        QObject::connect(&poll, &QTimer::timeout, &dialog, [&] {
            if (m_held->bytes.load() == 0 || m_held->held.load() == 0) return;
            poll.stop();
            dialog.SendCommand(Win32::IDCANCEL);
        });
        poll.start(1);
    });
    if (opener.joinable()) opener.join();
    EXPECT_EQ(Win32::IDCANCEL, result);
    EXPECT_TRUE(boxes.seen.empty());
    EXPECT_EQ(0, m_task->IsRunning());
    EXPECT_GT(m_held->writesAfter.load(), 0);  // the held writes went on
    EXPECT_LE(m_held->largestAfter.load(), kBlock);
    EXPECT_LE(m_held->writesAfter.load(), kSections);
    EXPECT_LE(m_held->bytesAfter.load(), kSections * kBlock);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(Right("T"))) names.push_back(e.path().filename().string());
    EXPECT_TRUE(names.empty()) << ::testing::PrintToString(names);
}

// An operation that holds the task in its size estimate, before any progress.
class HeldEstimate : public OrvelleLib::CFileOperation {
public:
    HeldEstimate(Gate* entered, Gate* release) : m_Entered(entered), m_Release(release) {}
    int EstimateSize(uint64_t& bytes, OrvelleLib::CDiskSpaceEstimator*) override {
        m_Entered->Open();
        m_Release->Wait();
        bytes = 10;
        return 1;
    }

private:
    Gate* m_Entered;
    Gate* m_Release;
};

// The dialog as it opens: the template's controls by id, the status
// cleared, the bar busy until the first range arrives.
TEST_F(TransferProgressDlgTest, OpensBusyWithItsControlsAndEndsWithTheTask) {
    Gate entered, release;
    SmartPtr<CUserFileOperation::OperationList> operations = new CUserFileOperation::OperationList();
    operations->Add(new HeldEstimate(&entered, &release));
    bool checked = false;
    const int result = RunBatch(operations, [&](CTransferProgressDlg& dialog) {
        ASSERT_TRUE(entered.Wait());
        QProgressBar* bar = dialog.findChild<QProgressBar*>(QStringLiteral("1055"));
        ASSERT_NE(nullptr, bar);
        EXPECT_EQ(0, bar->minimum());
        EXPECT_EQ(0, bar->maximum());  // busy
        QLabel* status = dialog.findChild<QLabel*>(QStringLiteral("1056"));
        ASSERT_NE(nullptr, status);
        EXPECT_EQ(QString(), status->text());
        EXPECT_EQ(Qt::PlainText, status->textFormat());
        EXPECT_EQ(&dialog.Picture, dialog.findChild<QWidget*>(QStringLiteral("1089")));
        EXPECT_GT(dialog.Picture.SvgText.get_Length(), 0);
        EXPECT_EQ(&dialog.FirstButton, dialog.GetDlgItem(Win32::IDCANCEL));
        EXPECT_EQ(QStringLiteral("Transfer Progress"), dialog.windowTitle());
        checked = true;
        release.Open();
    });
    EXPECT_TRUE(checked);
    EXPECT_EQ(Win32::IDOK, result);
    EXPECT_GT(m_dialog->ProgressBar()->maximum(), 0);
    EXPECT_EQ(0, m_task->IsRunning());
}

// Without a window to answer (the dialog is gone) the proxy answers Cancel:
// 1 for a question, 3 for a retry and for a disk-space report.
TEST(TransferProxyTest, WithoutAWindowEveryAnswerIsCancel) {
    class Null : public Os::MessageTarget {
        Win32::LRESULT HandleMessage(Os::Message&) override { return 1; }
    };
    const Os::HWND gone = Os::RegisterWindow(std::make_shared<Null>());
    ASSERT_TRUE(Os::UnregisterWindow(gone));
    for (Os::HWND window : {Os::HWND{0}, gone}) {
        SmartPtr<CTransferProgressDlg::CProxyErrorHandler> proxy =
            new CTransferProgressDlg::CProxyErrorHandler(window, nullptr);
        EXPECT_EQ(Answer::Cancel, proxy->AskQuestion(QuestionType::FileExists, u"overwrite?"));
        EXPECT_EQ(RetryAnswer::Cancel, proxy->AskRetry(u"retry?", 5));
        EXPECT_EQ(RetryAnswer::Cancel, proxy->ShowDiskSpaceError(u"PC", u"C:\\", 1000));
        proxy->ShowError(u"nobody reads this");
    }
}

// What the proxy puts into the request record, and that a cancelled task
// stops it from sending at all.
TEST(TransferProxyTest, RequestRecordsAndTheCancelledTask) {
    struct Recorder : public Os::MessageTarget {
        std::vector<CTransferProgressDlg::CRequest> requests;
        Win32::LRESULT HandleMessage(Os::Message& m) override {
            EXPECT_EQ(WM_ERROR_HANDLER_REQUEST, m.msg);
            auto* r = reinterpret_cast<CTransferProgressDlg::CRequest*>(m.wParam);
            requests.push_back(*r);
            r->answer = 2;
            r->retryAnswer = 2;
            return 1;
        }
    };
    auto recorder = std::make_shared<Recorder>();
    const Os::HWND window = Os::RegisterWindow(recorder, Os::DispatchMode::Immediate);
    fotest::FlagCancel canceled;
    SmartPtr<CTransferProgressDlg::CProxyErrorHandler> proxy =
        new CTransferProgressDlg::CProxyErrorHandler(window, &canceled);
    proxy->ShowError(u"e");
    EXPECT_EQ(Answer::No, proxy->AskQuestion(QuestionType::FolderExists, u"merge?"));
    EXPECT_EQ(RetryAnswer::TryAgain, proxy->AskRetry(u"retry?", 32));
    EXPECT_EQ(RetryAnswer::Cancel, proxy->ShowDiskSpaceError(u"OTHERPC", u"D:", 3u << 20));
    ASSERT_EQ(4u, recorder->requests.size());
    EXPECT_EQ(0, recorder->requests[0].kind);
    EXPECT_EQ(u"e", S(recorder->requests[0].text));
    EXPECT_EQ(1, recorder->requests[1].kind);
    EXPECT_EQ(2, recorder->requests[1].questionType);
    EXPECT_EQ(u"merge?", S(recorder->requests[1].text));
    EXPECT_EQ(2, recorder->requests[2].kind);
    EXPECT_EQ(32, recorder->requests[2].errorCode);
    EXPECT_EQ(0, recorder->requests[3].kind);
    EXPECT_EQ(u"There is not enough disk space available on drive 'D:' (on 'OTHERPC').\n\n" +
                  S(Platform::CUtil::FormatByteSize(3u << 20)) + u" are needed.",
              S(recorder->requests[3].text));

    canceled.flag = 1;
    EXPECT_EQ(Answer::Cancel, proxy->AskQuestion(QuestionType::FileExists, u"overwrite?"));
    EXPECT_EQ(RetryAnswer::Cancel, proxy->AskRetry(u"retry?", 5));
    proxy->ShowError(u"dropped");
    EXPECT_EQ(4u, recorder->requests.size());
    Os::UnregisterWindow(window);
}

// The user-interface handler's answer tables and its remembered answers.
TEST(TransferUiHandlerTest, AnswerTablesAndRememberedAnswers) {
    struct Case {
        int button;
        bool tick;
        Answer answer;
    };
    const Case questions[] = {{Win32::IDYES, false, Answer::Yes}, {Win32::IDNO, false, Answer::No},
                              {Win32::IDCANCEL, false, Answer::Cancel}, {-1, false, Answer::Cancel}};
    for (const Case& c : questions) {
        SCOPED_TRACE(c.button);
        SmartPtr<CTransferProgressDlg::CUIErrorHandler> handler =
            new CTransferProgressDlg::CUIErrorHandler(nullptr, nullptr);
        BoxScript boxes({{c.button}, {c.button}});
        EXPECT_EQ(c.answer, handler->AskQuestion(QuestionType::FileExists, u"q"));
        EXPECT_EQ(c.answer, handler->AskQuestion(QuestionType::FileExists, u"q"));
        EXPECT_EQ(2u, boxes.seen.size());  // nothing remembered without the tick
    }
    struct RetryCase {
        int button;
        RetryAnswer answer;
    };
    const RetryCase retries[] = {{Win32::IDCONTINUE, RetryAnswer::Continue},
                                 {Win32::IDTRYAGAIN, RetryAnswer::TryAgain},
                                 {Win32::IDCANCEL, RetryAnswer::Cancel}};
    for (const RetryCase& c : retries) {
        SCOPED_TRACE(c.button);
        SmartPtr<CTransferProgressDlg::CUIErrorHandler> handler =
            new CTransferProgressDlg::CUIErrorHandler(nullptr, nullptr);
        BoxScript boxes({{c.button}});
        EXPECT_EQ(c.answer, handler->AskRetry(u"r", 5));
        EXPECT_EQ(u"r", boxes.seen.at(0).text);
        EXPECT_EQ(Win32::MB_CANCELTRYCONTINUE | Win32::MB_ICONWARNING, boxes.seen.at(0).type);
        EXPECT_EQ(static_cast<Win32::UINT>(Win32::IDCANCEL), boxes.seen.at(0).defaultButton);
    }

    // A ticked Cancel remembers Cancel for its type only; a later tick replaces it.
    SmartPtr<CTransferProgressDlg::CUIErrorHandler> handler =
        new CTransferProgressDlg::CUIErrorHandler(nullptr, nullptr);
    BoxScript boxes({{Win32::IDCANCEL, true}, {Win32::IDYES, true}});
    EXPECT_EQ(Answer::Cancel, handler->AskQuestion(QuestionType::FileExists, u"file"));
    EXPECT_EQ(Answer::Cancel, handler->AskQuestion(QuestionType::FileExists, u"file"));
    EXPECT_EQ(1u, boxes.seen.size());
    EXPECT_EQ(Answer::Yes, handler->AskQuestion(QuestionType::FolderExists, u"folder"));
    EXPECT_EQ(Answer::Yes, handler->AskQuestion(QuestionType::FolderExists, u"folder"));
    EXPECT_EQ(Answer::Cancel, handler->AskQuestion(QuestionType::FileExists, u"file"));
    EXPECT_EQ(2u, boxes.seen.size());
    EXPECT_EQ(RetryAnswer::Cancel, handler->ShowDiskSpaceError(u"PC", u"C:", 1));

    BoxScript errors({{Win32::IDOK}});
    handler->ShowError(u"broken");
    ASSERT_EQ(1u, errors.seen.size());
    EXPECT_EQ(Win32::MB_OK | Win32::MB_ICONERROR, errors.seen[0].type);
    EXPECT_EQ(u"broken", errors.seen[0].text);
}

}  // namespace
