/*
 * Exercises a clipboard with the Windows protocol (Open, Empty, SetData, Close, numbered formats,
 * an owner window) on top of QClipboard. On the user-interface thread a write reaches QClipboard
 * at once, and a change made by others is noticed at once. Other threads work indirectly: their
 * writes are queued until the event loop turns, and their reads are served from a copy taken at
 * the last change. The tests share the one application-wide QClipboard, so those that depend on
 * its content set it first.
 */
#include "UILib/RemoteView/QtClipboard.h"

#include <thread>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "RemoteDisplay/Model/ClipboardFormats.h"
#include "RemoteDisplay/Model/ClipboardState.h"
#include "RemoteViewTestSupport.h"

using namespace uitest;
using Base::String;

namespace {

TEST(QtClipboardTest, TextRoundTripsThroughQClipboardWithItsOwner) {
    SmartPtr<CQtClipboard> cb = new CQtClipboard();
    int changes = 0;
    // Neither 77 nor 0, so the later check can only pass if the listener ran and read the owner.
    Os::HWND ownerSeen = 1234;
    cb->SetChangeListener([&]() {
        ++changes;
        ownerSeen = cb->GetOwner();
    });
    // 77 is the window that becomes the owner. The state goes through the whole open, empty, set
    // and close sequence on cb.
    ASSERT_EQ(CClipboardState(String(u"h\u00e9llo")).SetSystemClipboard(cb.Get(), 77), 1);
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdU16String(), u"h\u00e9llo");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(ownerSeen, 77u);  // already the owner when the change is announced
    EXPECT_EQ(cb->GetOwner(), 77u);
    SmartPtr<CClipboardState> back = CClipboardState::FromSystemClipboard(cb.Get());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->GetText().ToUtf8String(), "h\xc3\xa9llo");
    // Another writer: no owner any more, and the reader sees its text.
    QGuiApplication::clipboard()->setText(QStringLiteral("other"));
    // Ownership ends as soon as someone else writes to QClipboard; no turn of the event loop is
    // needed in between.
    EXPECT_EQ(cb->GetOwner(), 0u);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(CClipboardState::FromSystemClipboard(cb.Get())->GetText().ToUtf8String(), "other");
    // The listener refers to local variables, so it is removed before they go out of scope.
    cb->SetChangeListener(nullptr);
}

TEST(QtClipboardTest, SequenceNumberCountsOwnWritesOnceAndOthersChanges) {
    SmartPtr<CQtClipboard> cb = new CQtClipboard();
    // Only differences from this value are checked, as the starting number is not fixed.
    const uint32_t start = cb->GetSequenceNumber();
    ASSERT_EQ(CClipboardState(String(u"mine")).SetSystemClipboard(cb.Get(), 5), 1);
    // QClipboard also announces changes made through this object. Counting both the write and that
    // announcement would give start + 2, and a watcher would take its own write for somebody
    // else's.
    EXPECT_EQ(cb->GetSequenceNumber(), start + 1) << "the write, not its announcement too";
    CClipboardState::FromSystemClipboard(cb.Get());
    EXPECT_EQ(cb->GetSequenceNumber(), start + 1) << "reading changes nothing";
    QGuiApplication::clipboard()->setText(QStringLiteral("theirs"));
    EXPECT_EQ(cb->GetSequenceNumber(), start + 2);
}

TEST(QtClipboardTest, OpenIsExclusiveAndWritesNeedIt) {
    SmartPtr<CQtClipboard> cb = new CQtClipboard();
    // Without a successful Open both SetData and Empty refuse with 0.
    EXPECT_EQ(cb->SetData(13, MakeUnicodeTextBlock(String(u"x"))), 0);
    EXPECT_EQ(cb->Empty(), 0);
    ASSERT_EQ(cb->Open(1), 1);
    // The failed second Open does not disturb the first: window 1 still holds the clipboard until
    // Close.
    EXPECT_EQ(cb->Open(2), 0);
    EXPECT_EQ(cb->SetData(13, MakeUnicodeTextBlock(String(u"x"))), 0);  // not emptied yet
    cb->Close();
    // Format names are compared without regard to case, as on Windows.
    EXPECT_EQ(cb->RegisterFormat(u"PNG"), cb->RegisterFormat(u"png"));
    // Registered formats start at 0xC000, clear of the predefined numbers such as 13 for Unicode
    // text. An empty name gets 0, meaning no format.
    EXPECT_GE(cb->RegisterFormat(u"Rich Text Format"), 0xC000u);
    EXPECT_EQ(cb->RegisterFormat(u""), 0u);
}

TEST(QtClipboardTest, HtmlPngOtherFormatsAndFiles) {
    SmartPtr<CQtClipboard> cb = new CQtClipboard();
    const uint32_t png = cb->RegisterFormat(u"PNG");
    const uint32_t html = cb->RegisterFormat(u"HTML Format");
    const uint32_t rtf = cb->RegisterFormat(u"Rich Text Format");
    ASSERT_EQ(cb->Open(3), 1);
    ASSERT_EQ(cb->Empty(), 1);
    // Six bytes with a zero in the middle, and no real picture: they must pass through by length,
    // neither cut at the zero nor decoded.
    const unsigned char pngBytes[] = {0x89, 'P', 'N', 'G', 0, 1};
    EXPECT_EQ(cb->SetData(png, new Base::ByteArray(pngBytes, sizeof pngBytes)), 1);
    EXPECT_EQ(cb->SetData(html, MakeHtmlFormat("<b>bold</b>")), 1);
    EXPECT_EQ(cb->SetData(rtf, new Base::ByteArray("{\\rtf1}", 7)), 1);
    EXPECT_EQ(cb->SetDroppedFiles({"/tmp/a b.txt", "/home/x/y"}), 1);
    cb->Close();
    // Close was called on the user-interface thread, so the data is already in QClipboard without
    // processing events.
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->data(QStringLiteral("image/png")).size(), 6);
    EXPECT_TRUE(data->html().contains(QStringLiteral("<b>bold</b>")));
    ASSERT_EQ(data->urls().size(), 2);
    EXPECT_EQ(data->urls()[0].toLocalFile(), QStringLiteral("/tmp/a b.txt"));

    ASSERT_EQ(cb->Open(0), 1);
    EXPECT_EQ(cb->IsFormatAvailable(png), 1);
    EXPECT_EQ(cb->IsFormatAvailable(rtf), 1);
    // 15 is CF_HDROP, the file list, available although it was set through SetDroppedFiles and not
    // SetData.
    EXPECT_EQ(cb->IsFormatAvailable(15), 1);
    // RTF has no counterpart among the usual QMimeData types, yet its bytes come back unchanged.
    SmartPtr<Base::ByteArray> back = cb->GetData(rtf);
    ASSERT_TRUE(back);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(back->get_Data()), back->get_Length()), "{\\rtf1}");
    SmartPtr<Base::ByteArray> htmlBack = cb->GetData(html);
    ASSERT_TRUE(htmlBack);
    HtmlClipboardParts parts;
    ASSERT_TRUE(ParseHtmlFormat(htmlBack->get_Data(), htmlBack->get_Length(), parts));
    // Only containment is checked, after taking the HTML Format header apart again.
    EXPECT_NE(parts.fragment.find("<b>bold</b>"), std::string::npos);
    std::vector<std::string> files;
    ASSERT_TRUE(cb->GetDroppedFiles(files));
    EXPECT_EQ(files, (std::vector<std::string>{"/tmp/a b.txt", "/home/x/y"}));
    cb->Close();
}

TEST(QtClipboardTest, FilesOfferedFromAnotherThreadReachTheClipboardOnTheUiThread) {
    SmartPtr<CQtClipboard> cb = new CQtClipboard();
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    std::thread worker([&]() {
        // In a worker a failed ASSERT only leaves the lambda; the checks after the join then
        // report the missing files.
        ASSERT_EQ(cb->Open(9), 1);
        cb->Empty();
        cb->SetDroppedFiles({"/srv/copied.txt"});
        cb->Close();
    });
    // Joining first makes the order certain: the worker has finished, but its write has not yet
    // been carried out. QClipboard may only be used from the user-interface thread, hence the
    // queue.
    worker.join();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));  // not yet: queued
    QCoreApplication::processEvents();
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(data && data->hasUrls());
    EXPECT_EQ(data->urls()[0].toLocalFile(), QStringLiteral("/srv/copied.txt"));
    // The owner given to Open in the worker travels with the queued write.
    EXPECT_EQ(cb->GetOwner(), 9u);
}

TEST(QtClipboardTest, TheViewSendsLocalChangesButNotItsOwn) {
    Os::ManualClock clock(1000);
    SmartPtr<FakeRemoteClient> client = new FakeRemoteClient();
    SmartPtr<CQtClipboard> cb = new CQtClipboard();
    auto view = std::make_unique<TestView>(SmartPtr<CRemoteClientBase>(client.Get()), &clock);
    view->clipboard = cb.Get();
    ASSERT_EQ(view->Create(), 1);
    // The view hears of this change through the clipboard and passes it to the client, which
    // records it.
    QGuiApplication::clipboard()->setText(QStringLiteral("typed here"));
    ASSERT_EQ(client->clipboards.size(), 1u);
    EXPECT_EQ(client->clipboards[0]->GetText().ToUtf8String(), "typed here");
    // A text from the other computer is put there by the view: not echoed.
    SmartPtr<CDisplayState> s = OneMonitor(8, 8);
    s->set_Clipboard(new CClipboardState(String(u"from there")));
    client->SetState(s);
    // Puts the remote text on the local clipboard. That raises a change as well, and sending it on
    // would bounce the text between the two computers; the count staying at 1 shows it stops here.
    view->RefreshFromRemoteState();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("from there"));
    EXPECT_EQ(client->clipboards.size(), 1u);
}

}  // namespace

namespace {

// Other threads read the copy taken at the last change: a reader finishes
// while the user-interface thread is blocked (here: joining it), and sees the
// text, the HTML and the PNG as the conversions give them.
TEST(QtClipboardTest, OtherThreadsReadTheLastChangesCopyWithoutTheUiThread) {
    SmartPtr<CQtClipboard> cb = new CQtClipboard();
    const uint32_t png = cb->RegisterFormat(u"PNG");
    const uint32_t html = cb->RegisterFormat(u"HTML Format");
    auto* data = new QMimeData();
    data->setText(QStringLiteral("caf\u00e9"));
    data->setHtml(QStringLiteral("<b>bold</b>"));
    // The explicit length of 14 is the 8-byte PNG signature plus the 6 characters of "-bytes".
    data->setData(QStringLiteral("image/png"), QByteArray("\x89PNG\r\n\x1a\n-bytes", 14));
    QGuiApplication::clipboard()->setMimeData(data);
    // Gives the event loop a turn, so that any pending copying for other threads is done before
    // the reader starts.
    QCoreApplication::processEvents();

    SmartPtr<Base::ByteArray> text, page, picture;
    int hasPng = 0;
    std::thread reader([&]() {
        ASSERT_EQ(cb->Open(0), 1);
        text = cb->GetData(Win32::CF_UNICODETEXT);
        page = cb->GetData(html);
        picture = cb->GetData(png);
        hasPng = cb->IsFormatAvailable(png);
        cb->Close();
    });
    reader.join();  // the user-interface thread waits; the reader must not need it
    // Null here means the reader failed to open the clipboard or a format was absent from the
    // copy.
    ASSERT_TRUE(text && page && picture);
    EXPECT_EQ(ReadUnicodeTextBlock(text.Get()).ToUtf8String(), "caf\xc3\xa9");
    HtmlClipboardParts parts;
    ASSERT_TRUE(ParseHtmlFormat(page->get_Data(), static_cast<size_t>(page->get_Length()), parts));
    EXPECT_EQ(parts.fragment, "<b>bold</b>");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(picture->get_Data()), picture->get_Length()),
              std::string("\x89PNG\r\n\x1a\n-bytes", 14));
    EXPECT_EQ(hasPng, 1);
    // Formats registered from several threads at once get one number per name.
    uint32_t numbers[4] = {};
    std::thread t[4];
    // Odd threads register "Alpha" and even ones "ALPHA", so both the race and the case rule are
    // covered. i is captured by value because the loop goes on changing it, and each thread writes
    // only its own element.
    for (int i = 0; i < 4; ++i) t[i] = std::thread([&, i] { numbers[i] = cb->RegisterFormat(i % 2 ? u"Alpha" : u"ALPHA"); });
    for (std::thread& each : t) each.join();
    for (uint32_t n : numbers) EXPECT_EQ(n, numbers[0]);
}

// The first copy is taken when the event loop first turns: a clipboard made
// over a text already there gives it to other threads from then on, and one
// destroyed before that leaves nothing queued that would still run.
TEST(QtClipboardTest, TheFirstCopyIsTakenWhenTheEventLoopTurns) {
    QGuiApplication::clipboard()->setText(QStringLiteral("already there"));
    // Clears events left by setText, so the next turn of the loop concerns only the clipboards
    // made below.
    QCoreApplication::processEvents();
    { SmartPtr<CQtClipboard> gone = new CQtClipboard(); }
    SmartPtr<CQtClipboard> cb = new CQtClipboard();
    // Takes the first copy for cb. Anything still queued for the destroyed clipboard would run
    // here too, on an object that no longer exists.
    QCoreApplication::processEvents();
    SmartPtr<Base::ByteArray> text;
    std::thread reader([&] {
        ASSERT_EQ(cb->Open(0), 1);
        // The text was set before cb existed, so it can only come from that first copy and not
        // from a change cb was told about.
        text = cb->GetData(Win32::CF_UNICODETEXT);
        cb->Close();
    });
    reader.join();
    ASSERT_TRUE(text);
    EXPECT_EQ(ReadUnicodeTextBlock(text.Get()).ToUtf8String(), "already there");
}

TEST(QtClipboardTest, FilesAreAlsoOfferedAsGnomeCopiedFiles) {
    SmartPtr<CQtClipboard> cb = new CQtClipboard();
    ASSERT_EQ(cb->Open(3), 1);
    cb->Empty();
    cb->SetDroppedFiles({"/srv/a b.txt", "/srv/c.txt"});
    cb->Close();
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(data);
    // The format is the word copy followed by one URI per line, percent-encoded (the space becomes
    // %20) and without a final newline.
    EXPECT_EQ(data->data(QStringLiteral("x-special/gnome-copied-files")),
              QByteArray("copy\nfile:///srv/a%20b.txt\nfile:///srv/c.txt"));
    std::vector<std::string> files;
    // Read from another thread with no event processing after Close: a write on the user-interface
    // thread has refreshed the copy by then, and the paths come back decoded.
    std::thread reader([&] {
        ASSERT_EQ(cb->Open(0), 1);
        cb->GetDroppedFiles(files);
        cb->Close();
    });
    reader.join();
    EXPECT_EQ(files, (std::vector<std::string>{"/srv/a b.txt", "/srv/c.txt"}));
}

}  // namespace
