// The editions' texts, the About text, the options dialog's exchange, the
// page table of the main dialog, and the user-interface state's answers to
// the core's callbacks from a dispatcher thread.
#include <thread>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>

#include "HVSync/Shell/AppMessages.h"
#include "HVSync/Shell/Dialogs.h"
#include "HVSync/Shell/OrvelleDlg.h"
#include "HVSync/Shell/Resources.h"
#include "HVSync/Shell/UiState.h"
#include "Platform/Util.h"
#include "UILib/Kit/MessageWindow.h"

namespace {

using namespace HVShare;
using Base::String;

// Turns a null text into an empty string, since constructing std::u16string from a null pointer is
// undefined.
std::u16string S(const String& s) { return s.c_str() ? std::u16string(s.c_str()) : std::u16string(); }

// The reduced edition swaps two texts, 242 for 265 and 266 for 267; other ids, here 101 and 103,
// give the same entry in both editions and differ only by the product name put in.
TEST(EditionTest, ProductNamesAndTheReducedEditionsTwoTexts) {
    CHalvernShareBranding full;
    CHalvernShareZephraBranding zephra;
    EXPECT_EQ(S(full.get_ProductName()), u"Halvern\u2122 Share");
    EXPECT_EQ(S(zephra.get_ProductName()), u"Halvern\u2122 Share Zephra");
    struct Case {
        unsigned asked, fullGives, zephraGives;
    };
    const Case cases[] = {{242, 242, 265}, {266, 266, 267}, {101, 101, 101}, {103, 103, 103}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        // The expected text is built from the raw table entry, so rewording a string does not
        // break the test.
        EXPECT_EQ(S(full.LoadString(c.asked)), S(full.ReplaceProductName(Platform::CUtil::LoadStr(c.fullGives))));
        EXPECT_EQ(S(zephra.LoadString(c.asked)),
                  S(zephra.ReplaceProductName(Platform::CUtil::LoadStr(c.zephraGives))));
        EXPECT_EQ(S(zephra.LoadString(c.asked)).find(u"<appname>"), std::u16string::npos);
    }
    EXPECT_EQ(S(zephra.LoadString(101)), u"&About Halvern\u2122 Share Zephra...");
}

// The About text follows the process-wide branding, so each edition is installed before its text
// is read.
TEST(EditionTest, AboutTextIsTheProductVersionAndTheProtocolVersion) {
    UILib::CApplicationBranding::set_Instance(new CHalvernShareBranding());
    EXPECT_EQ(S(CAboutDlg::AboutTextFor()), u"Halvern\u2122 Share Version 1.1.64.87\nProtocol Version 64");
    UILib::CApplicationBranding::set_Instance(new CHalvernShareZephraBranding());
    EXPECT_EQ(S(CAboutDlg::AboutTextFor()), u"Halvern\u2122 Share Zephra Version 1.1.64.87\nProtocol Version 64");
    // Puts the full edition back, because the branding outlives this test and later ones would
    // otherwise run under the reduced edition.
    UILib::CApplicationBranding::set_Instance(new CHalvernShareBranding());
}

// Runs the options dialog with ClipboardSharing 1; `act` runs inside its loop.
int RunOptions(COptionsDialog& dialog, std::function<void(COptionsDialog&)> act) {
    dialog.ClipboardSharing = 1;
    // Queued before DoModal starts, so it fires inside the dialog's own loop. `act` is captured by
    // reference, which holds because this function does not return until DoModal has.
    QTimer::singleShot(0, &dialog, [&] { act(dialog); });
    return dialog.DoModal();
}

// Both halves start ticked and click once. OK carries the new state back, so 1 becomes 0; Cancel
// leaves the field at 1 although the box was unticked.
TEST(OptionsDialogTest, UntickAndOkStoresZeroCancelStoresNothing) {
    {
        COptionsDialog dialog;
        const int result = RunOptions(dialog, [](COptionsDialog& d) {
            auto* check = qobject_cast<QAbstractButton*>(d.GetDlgItem(IDC_CLIPBOARD_SHARING));
            ASSERT_NE(check, nullptr);
            EXPECT_TRUE(check->isChecked());
            check->click();
            d.SendCommand(Win32::IDOK);
        });
        EXPECT_EQ(result, Win32::IDOK);
        EXPECT_EQ(dialog.ClipboardSharing, 0);
    }
    {
        COptionsDialog dialog;
        const int result = RunOptions(dialog, [](COptionsDialog& d) {
            qobject_cast<QAbstractButton*>(d.GetDlgItem(IDC_CLIPBOARD_SHARING))->click();
            d.SendCommand(Win32::IDCANCEL);
        });
        EXPECT_EQ(result, Win32::IDCANCEL);
        EXPECT_EQ(dialog.ClipboardSharing, 1);
    }
}

// The arguments are the cable start, whether the introduction is shown, and the edition. The
// introduction leads only when it is asked for and the start is not by cable.
TEST(MainDialogTest, PageTableFollowsTheStartAndTheEdition) {
    auto names = [](bool cable, bool intro, int edition) {
        std::vector<std::u16string> out;
        for (const String& n : COrvelleDlg::PageNames(cable, intro, edition)) out.push_back(S(n));
        return out;
    };
    const std::vector<std::u16string> full = names(false, true, 0);
    ASSERT_EQ(full.size(), 12u);
    EXPECT_EQ(full.front(), u"Introduction");
    EXPECT_EQ(full[1], u"Connect");
    EXPECT_EQ(full[2], u"Tools");
    EXPECT_EQ(full.back(), u"Now Connected");
    EXPECT_EQ(names(true, true, 0).front(), u"Connect");
    // Leaving out the introduction and starting by cable give the same table, whole list compared.
    EXPECT_EQ(names(false, false, 0), names(true, true, 0));
    const std::vector<std::u16string> reduced = names(true, true, 1);
    EXPECT_EQ(reduced[0], u"Connect Method");
    EXPECT_EQ(reduced[1], u"Connect Wifi");
    EXPECT_EQ(reduced[2], u"Connect");
}

TEST(UiStateTest, OnlyTheFirstClaimOfALostLinkCounts) {
    // A separate object rather than the shared one, so the claim made here is not used up for
    // other tests.
    CUiState state;
    EXPECT_EQ(state.ClaimConnectionLoss(), 1);
    EXPECT_EQ(state.ClaimConnectionLoss(), 0);
    EXPECT_EQ(state.ClaimConnectionLoss(), 0);
}

// What a page window received.
struct Receiver {
    // Declared before `window`, whose initialiser takes its address; members are built in this
    // order and destroyed in reverse, so the owner outlives the window.
    QObject owner;
    UILib::CMessageWindow window{&owner};
    std::vector<Win32::UINT> got;
    Receiver() {
        for (Win32::UINT m : {WM_REMOTE_CANCEL, WM_SHOW_TOOLS, WM_REMOTE_STATE_CHANGED})
            window.SetHandler(m, [this, m](Os::Message&) {
                got.push_back(m);
                return Win32::LRESULT(0);
            });
    }
    // Posted messages arrive only while this thread processes events, so it pumps them until
    // `count` have come or two minutes have passed. It may return with more than `count`, which is
    // why the test compares the whole list afterwards.
    bool WaitFor(size_t count) {
        QElapsedTimer t;
        t.start();
        while (got.size() < count && t.elapsed() < 120000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        return got.size() >= count;
    }
};

TEST(UiStateTest, DispatcherCallbacksPostToTheCurrentPageOnly) {
    CUiState state;
    Receiver page;
    // No current page: nothing is posted.
    std::thread([&] {
        state.OnRemoteCancel();
        state.OnRemoteTransferStateChanged(1, 0, 0);
    }).join();
    // Gives a wrongly posted message the chance to arrive; without this the list would be empty
    // whatever the callbacks did.
    QCoreApplication::processEvents();
    EXPECT_TRUE(page.got.empty());

    state.CurrentPageWindow.store(page.window.GetWindowId());
    // The callbacks run on another thread, as the core's do, and joining it ensures all three
    // posts are made before the wait. The last call has no flag newly set, so it posts the state
    // change without showing a notification.
    std::thread([&] {
        state.OnRemoteCancel();
        state.OnRemoteTransferStateChanged(1, 1, 0);
        state.OnRemoteTransferStateChanged(0, 0, 0);
    }).join();
    ASSERT_TRUE(page.WaitFor(3));
    EXPECT_EQ(page.got, (std::vector<Win32::UINT>{WM_REMOTE_CANCEL, WM_SHOW_TOOLS, WM_REMOTE_STATE_CHANGED}));
    // Without a wizard there is nothing to restart or report.
    EXPECT_EQ(state.RestartElevated(), 0);
    EXPECT_EQ(state.NotifyRemoteIdle(), 0);
}

}  // namespace
