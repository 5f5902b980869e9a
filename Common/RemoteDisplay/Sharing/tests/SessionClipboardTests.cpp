// The clipboard of a Wayland desktop as the sharing side reaches it, over a
// session whose selection calls are the test's own.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "FakeSelectionCalls.h"
#include "OsLayer/Text/Utf.h"
#include "OsLayer/Wayland/RemoteDesktopSession.h"
#include "OsLayer/Win32Values.h"
#include "RemoteDisplay/Model/ClipboardFormats.h"
#include "RemoteDisplay/Sharing/SessionClipboard.h"

using namespace RemoteDisplay;
using Base::SmartPtr;
using hvtest::FakeSelectionCalls;

namespace {

// A session with nothing but a clipboard.
class ClipboardOnlySession : public Os::RemoteDesktopSession {
public:
    // m_selection is the base class's member. Filling it here is what makes Selection() usable,
    // and everything the selection does then goes through the calls handed in.
    explicit ClipboardOnlySession(Os::SessionSelection::Calls calls) {
        m_selection = std::make_unique<Os::SessionSelection>(std::move(calls));
    }
    // EndCalls runs in this destructor's body because the overrides below still dispatch to this
    // class there. Once the base destructor runs, they no longer do.
    ~ClipboardOnlySession() override { EndCalls(); }
    const char* Kind() const override { return "test"; }
    void MovePointer(size_t, double, double) override {}
    void Button(uint32_t, bool) override {}
    void Scroll(int32_t, bool) override {}
    void Key(uint32_t, bool) override {}
    void KeyCode(uint32_t, bool) override {}
    bool Flush() override { return true; }
};

class SessionClipboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_session = std::make_shared<ClipboardOnlySession>(m_compositor.Calls());
        // The clipboard is given a function and not a session, so it sees whatever m_session holds
        // at the time it asks. The lambda captures the fixture, which therefore has to outlive the
        // clipboard.
        m_clipboard = std::make_unique<CSessionClipboard>([this] { return m_session; });
    }
    // The clipboard goes first, since its lambda reads m_session. m_compositor is a plain member
    // and is still there while the session ends its calls.
    void TearDown() override {
        m_clipboard.reset();
        m_session.reset();
    }
    Os::SessionSelection& Selection() { return *m_session->Selection(); }
    // The types the last offer gave the desktop.
    std::vector<std::string> Offered() {
        // The list is read under the fake's own mutex and returned as a copy, which is complete
        // before the guard lets go. Without any offer the result is an empty list.
        std::lock_guard<std::mutex> guard(m_compositor.mutex);
        return m_compositor.selections.empty() ? std::vector<std::string>() : m_compositor.selections.back();
    }
    // What a program that pastes `type` gets.
    std::string Paste(const std::string& type, uint32_t serial) {
        // The serial ties the two halves together: the transfer is asked for under it, and ReadEnd
        // finds the matching end by the same number. Two pastes in one test therefore use two
        // serials.
        Selection().OnTransfer(type, serial);
        return FakeSelectionCalls::ReadAll(m_compositor.ReadEnd(serial));
    }

    FakeSelectionCalls m_compositor;
    std::shared_ptr<Os::RemoteDesktopSession> m_session;
    std::unique_ptr<CSessionClipboard> m_clipboard;
};

TEST_F(SessionClipboardTest, FormatsMapToTheirMimeTypes) {
    const uint32_t html = m_clipboard->RegisterFormat(u"HTML Format");
    const uint32_t png = m_clipboard->RegisterFormat(u"PNG");
    const uint32_t own = m_clipboard->RegisterFormat(u"Halvern Thing");
    EXPECT_EQ(m_clipboard->RegisterFormat(u"html format"), html) << "names are told apart without case";
    EXPECT_EQ(m_clipboard->RegisterFormat(u""), 0u);
    // The last two rows are formats without a MIME type of their own. A registered one travels
    // under its name in quotes, while 2, which nobody registered here, travels under its number.
    struct Case {
        uint32_t format;
        const char* mime;
    } cases[] = {
        {Win32::CF_UNICODETEXT, "text/plain;charset=utf-8"},
        {Win32::CF_HDROP, "text/uri-list"},
        {html, "text/html"},
        {png, "image/png"},
        {own, "application/x-halvern-format;value=\"Halvern Thing\""},
        {2, "application/x-halvern-format;value=\"2\""},
    };
    for (const Case& c : cases) EXPECT_EQ(m_clipboard->MimeOf(c.format), c.mime) << c.format;
}

TEST_F(SessionClipboardTest, TextPutOnTheClipboardIsOfferedToTheDesktopAsUtf8) {
    ASSERT_EQ(m_clipboard->Open(7), 1);
    EXPECT_EQ(m_clipboard->Open(8), 0) << "open already";
    ASSERT_EQ(m_clipboard->Empty(), 1);
    // Taken after Empty, so the comparison further down measures SetData and Close and not the
    // emptying.
    const uint32_t before = m_clipboard->GetSequenceNumber();
    ASSERT_EQ(m_clipboard->SetData(Win32::CF_UNICODETEXT, MakeUnicodeTextBlock(Base::String(u"Grüße, 世界"))), 1);
    EXPECT_TRUE(Offered().empty()) << "nothing goes out before Close";
    m_clipboard->Close();
    EXPECT_GT(m_clipboard->GetSequenceNumber(), before);
    EXPECT_EQ(Offered(), (std::vector<std::string>{"text/plain", "text/plain;charset=utf-8"}));
    // The owner is the value given to Open and stays after Close. A change made by another program
    // reads as owner 0 instead.
    EXPECT_EQ(m_clipboard->GetOwner(), 7u);
    // The block holds UTF-16 and the paste gives UTF-8: the ü is one unit in the block and the two
    // bytes C3 BC here. Both offered types lead to the same bytes.
    EXPECT_EQ(Paste("text/plain;charset=utf-8", 1), "Grüße, 世界");
    EXPECT_EQ(Paste("text/plain", 2), "Grüße, 世界");
    // Read back, the object's own content answers without the desktop.
    ASSERT_EQ(m_clipboard->Open(7), 1);
    EXPECT_EQ(ReadUnicodeTextBlock(m_clipboard->GetData(Win32::CF_UNICODETEXT).Get()).ToUtf8String(), "Grüße, 世界");
    m_clipboard->Close();
}

TEST_F(SessionClipboardTest, AnotherProgramsTextIsReadFromTheDesktop) {
    const uint32_t before = m_clipboard->GetSequenceNumber();
    // One known text type is enough for text to be available. An image or an owner that offers no
    // types gives no text, yet still counts as a change.
    struct Case {
        std::vector<std::string> types;
        bool text;
    } cases[] = {
        {{"text/plain;charset=utf-8"}, true}, {{"UTF8_STRING"}, true}, {{"text/plain"}, true},
        {{"STRING", "TEXT"}, true},          {{"image/png"}, false},   {{}, false},
    };
    uint32_t last = before;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.types.empty() ? "none" : c.types[0]);
        // The content is in place before the change is announced, so a read that follows at any
        // moment finds it.
        m_compositor.content = "from elsewhere";
        Selection().OnOwnerChanged(c.types, false);
        const uint32_t now = m_clipboard->GetSequenceNumber();
        EXPECT_GT(now, last) << "a foreign change counts";
        // The mark moves with each row, so every change has to raise the number by itself and not
        // just once over the whole loop.
        last = now;
        EXPECT_EQ(m_clipboard->GetOwner(), 0u);
        ASSERT_EQ(m_clipboard->Open(1), 1);
        // The cheap question and the real read have to agree: 1 where GetData gives a block, 0
        // where it gives null.
        EXPECT_EQ(m_clipboard->IsFormatAvailable(Win32::CF_UNICODETEXT), c.text ? 1 : 0);
        SmartPtr<Base::ByteArray> block = m_clipboard->GetData(Win32::CF_UNICODETEXT);
        EXPECT_EQ(static_cast<bool>(block), c.text);
        if (block) {
            EXPECT_EQ(ReadUnicodeTextBlock(block.Get()).ToUtf8String(), "from elsewhere");
        }
        m_clipboard->Close();
    }
}

TEST_F(SessionClipboardTest, HtmlTravelsAsItsFragment) {
    const uint32_t html = m_clipboard->RegisterFormat(u"HTML Format");
    ASSERT_EQ(m_clipboard->Open(1), 1);
    ASSERT_EQ(m_clipboard->Empty(), 1);
    ASSERT_EQ(m_clipboard->SetData(html, MakeHtmlFormat("<b>bold</b>")), 1);
    // The refused block must also leave the earlier one in place, which the paste below shows by
    // still giving the bold fragment.
    EXPECT_EQ(m_clipboard->SetData(html, new Base::ByteArray(reinterpret_cast<const uint8_t*>("junk"), 4)), 0)
        << "a block without the header is refused";
    m_clipboard->Close();
    EXPECT_EQ(Paste("text/html", 1), "<b>bold</b>");

    m_compositor.content = "<i>it</i>";
    Selection().OnOwnerChanged({"text/html"}, false);
    ASSERT_EQ(m_clipboard->Open(1), 1);
    SmartPtr<Base::ByteArray> block = m_clipboard->GetData(html);
    ASSERT_TRUE(block);
    // The way back adds the header again. The block is parsed and only its fragment compared, so
    // the test does not depend on the header's exact text.
    HtmlClipboardParts parts;
    ASSERT_TRUE(ParseHtmlFormat(block->get_Data(), block->get_Length(), parts));
    EXPECT_EQ(parts.fragment, "<i>it</i>");
    m_clipboard->Close();
}

TEST_F(SessionClipboardTest, FilesAreOfferedAsUrlListsInBothForms) {
    ASSERT_EQ(m_clipboard->Open(1), 1);
    ASSERT_EQ(m_clipboard->SetDroppedFiles({"/tmp/a b.txt", "/home/x/ü%.png"}), 1);
    m_clipboard->Close();
    EXPECT_EQ(Offered(), (std::vector<std::string>{"text/uri-list", "x-special/gnome-copied-files"}));
    // The URL list ends every line with CR LF, the last one included. The other form starts with
    // the line "copy", separates with LF and has none at the end. In both, a space becomes %20, ü
    // becomes %C3%BC and a literal % becomes %25.
    EXPECT_EQ(Paste("text/uri-list", 1), "file:///tmp/a%20b.txt\r\nfile:///home/x/%C3%BC%25.png\r\n");
    EXPECT_EQ(Paste("x-special/gnome-copied-files", 2), "copy\nfile:///tmp/a%20b.txt\nfile:///home/x/%C3%BC%25.png");

    // Two of the four lines survive. The comment and the http URL are dropped, an empty host and
    // "localhost" both mean this machine, and %21 decodes to "!". The last line ends in LF alone
    // and still counts.
    m_compositor.content = "# a comment\r\nfile:///srv/one\r\nhttp://example.org/x\r\nfile://localhost/srv/two%21\n";
    Selection().OnOwnerChanged({"text/uri-list"}, false);
    ASSERT_EQ(m_clipboard->Open(1), 1);
    EXPECT_EQ(m_clipboard->IsFormatAvailable(Win32::CF_HDROP), 1);
    std::vector<std::string> paths;
    ASSERT_TRUE(m_clipboard->GetDroppedFiles(paths));
    EXPECT_EQ(paths, (std::vector<std::string>{"/srv/one", "/srv/two!"}));
    m_clipboard->Close();
}

TEST(SessionClipboardUriList, PathsSurviveTheRoundTrip) {
    // These characters have a meaning in a URL or in the list itself. A path with "%25" in its
    // name must leave as "%2525" to come back unchanged, a plus must not turn into a space, and a
    // raw newline would split one entry in two.
    const std::vector<std::vector<std::string>> cases = {
        {"/plain/path"},
        {"/with space/and#hash?query", "/percent%25/+plus"},
        {"/ünïcødé/日本語.txt"},
        {"/tab\there", "/new\nline"},
    };
    for (const std::vector<std::string>& paths : cases)
        EXPECT_EQ(CSessionClipboard::PathsOfUriList(CSessionClipboard::UriListOf(paths)), paths) << paths[0];
}

TEST(SessionClipboardUriList, ListsThatNameNoLocalFileGiveNothing) {
    // A bad escape drops its whole entry, not just the escape: zz is not hexadecimal, %00 would
    // put a null byte into a path, and %4 is cut short.
    const char* lists[] = {"", "\r\n", "# only a comment\r\n", "https://example.org/file\r\n", "file:///bad%zz\r\n",
                           "file:///nul%00byte\r\n", "file:///cut%4"};
    for (const char* list : lists) EXPECT_TRUE(CSessionClipboard::PathsOfUriList(list).empty()) << list;
}

TEST(SessionClipboardWithoutASession, OffersNothingAndKeepsWhatIsPut) {
    // The function gives a null session, so the clipboard has only its own content to answer from.
    // That content has to last across Close and the next Open.
    CSessionClipboard clipboard([] { return std::shared_ptr<Os::RemoteDesktopSession>(); });
    ASSERT_EQ(clipboard.Open(1), 1);
    EXPECT_EQ(clipboard.IsFormatAvailable(Win32::CF_UNICODETEXT), 0);
    EXPECT_FALSE(clipboard.GetData(Win32::CF_UNICODETEXT));
    ASSERT_EQ(clipboard.Empty(), 1);
    ASSERT_EQ(clipboard.SetData(Win32::CF_UNICODETEXT, MakeUnicodeTextBlock(Base::String(u"kept"))), 1);
    clipboard.Close();
    ASSERT_EQ(clipboard.Open(1), 1);
    EXPECT_EQ(clipboard.IsFormatAvailable(Win32::CF_UNICODETEXT), 1);
    EXPECT_EQ(ReadUnicodeTextBlock(clipboard.GetData(Win32::CF_UNICODETEXT).Get()).ToUtf8String(), "kept");
    clipboard.Close();
}


// The session is opened by the first capture, after the server has first
// looked at the clipboard; a program may take the clipboard before the server
// looks again. That change is news all the same.
TEST(SessionClipboardOfALaterSession, AChangeBeforeTheFirstLookCounts) {
    FakeSelectionCalls compositor;
    // The lambda below captures this variable by reference. The first look therefore finds null,
    // and the later assignment brings the session in without the clipboard being told.
    std::shared_ptr<Os::RemoteDesktopSession> session;
    CSessionClipboard clipboard([&session] { return session; });
    const uint32_t before = clipboard.GetSequenceNumber();
    session = std::make_shared<ClipboardOnlySession>(compositor.Calls());
    compositor.content = "from elsewhere";
    session->Selection()->OnOwnerChanged({"text/plain;charset=utf-8"}, false);
    EXPECT_GT(clipboard.GetSequenceNumber(), before);
    EXPECT_EQ(clipboard.GetOwner(), 0u);
    ASSERT_EQ(clipboard.Open(1), 1);
    SmartPtr<Base::ByteArray> block = clipboard.GetData(Win32::CF_UNICODETEXT);
    ASSERT_TRUE(block);
    EXPECT_EQ(ReadUnicodeTextBlock(block.Get()).ToUtf8String(), "from elsewhere");
    clipboard.Close();
    // The clipboard object goes before the session it reads.
}

}  // namespace
