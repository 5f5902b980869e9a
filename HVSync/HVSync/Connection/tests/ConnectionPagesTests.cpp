// The connection pages inside the main dialog: the welcome page's tick and
// where its activation goes, the waiting page's texts, ticks and download
// link, the pairing page's codes and what it hands to the core's network
// channel (inside a fresh network namespace), and the page a computer shows
// while the other uses its tools, driven by the other computer's calls over
// a loopback link.
#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QtTest/QTest>
#include <chrono>
#include <regex>
#include <thread>
#include <set>

#include "HVSync/Shell/AppMessages.h"
#include "HVSync/Connection/ConnectMethodPage.h"
#include "HVSync/Connection/ConnectPage.h"
#include "HVSync/Connection/ConnectWifiPage.h"
#include "HVSync/Connection/ConnectionResources.h"
#include "HVSync/Connection/IntroPage.h"
#include "HVSync/Connection/NowConnectedPage.h"
#include "HVSync/Shell/Dialogs.h"
#include "ModalAnswer.h"
#include "Base/StringTable.h"
#include "PageTestSupport.h"
#include "Platform/Util.h"
#include "UILib/Kit/ApplicationBranding.h"

namespace {

using namespace HVShare;
using pagetest::PageFixture;
using pagetest::PumpUntil;
using pagetest::S;

// Loads the expected text through the branding, as the pages do, so both sides of a comparison
// have had the same treatment.
std::u16string Branded(unsigned id) { return S(UILib::CApplicationBranding::get_Instance()->LoadString(id)); }
// The text shown by a label or a button. Any other widget reads as empty, and so does null,
// because qobject_cast passes null through; a control missing from the template therefore fails a
// comparison instead of crashing the test.
std::u16string TextOf(QWidget* w) {
    if (auto* label = qobject_cast<QLabel*>(w)) return label->text().toStdU16String();
    if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text().toStdU16String();
    return std::u16string();
}

// ---- Introduction -------------------------------------------------------------------

TEST(IntroPageTest, UntickedNextStoresShowIntroPageZeroAndTheNextActivationGoesToConnect) {
    // ShowIntroPage is not seeded here, so the page has to stay up by default, with its tick set.
    PageFixture f;
    ASSERT_TRUE(f.Start());
    f.OpenDialog();
    ASSERT_TRUE(f.WaitForPage(u"Introduction"));
    auto* intro = f.PageNamed<CIntroPage>(u"Introduction");
    ASSERT_NE(intro, nullptr);
    EXPECT_EQ(TextOf(intro->GetDlgItem(IDC_PAGE_TEXT)), Branded(IDS_INTRO_TEXT));
    auto* tick = qobject_cast<QAbstractButton*>(intro->GetDlgItem(IDC_SHOW_NEXT_TIME));
    ASSERT_NE(tick, nullptr);
    EXPECT_TRUE(tick->isChecked());
    // The activation stays: the store says to show the page.
    QCoreApplication::processEvents();
    EXPECT_EQ(f.CurrentPage(), u"Introduction");

    tick->click();
    intro->SendCommand(IDC_NEXT);
    ASSERT_TRUE(f.WaitForPage(u"Connect"));
    // 7 is neither of the values the page deals in, so a read that left the variable alone could
    // not pass for a stored 0.
    uint32_t stored = 7;
    ASSERT_TRUE(Platform::CRegistry::GetDWORD(HVSyncLib::CGeneralSettingsStore::KeyName, u"ShowIntroPage", stored));
    EXPECT_EQ(stored, 0u);
    // The settings object must carry the 0 as well as the registry, because the activation below
    // reads the object.
    EXPECT_EQ(f.Ui->get_GeneralSettings()->ShowIntroPage, 0);

    // With 0 stored, an activation of the welcome page goes on to "Connect".
    f.Wizard().SetActivePage(0);
    // The page is still current right after SetActivePage: its activation runs from the queue, and
    // only that moves the wizard on. The check therefore has to come before the wait, which pumps
    // the queue.
    EXPECT_EQ(f.CurrentPage(), u"Introduction");
    ASSERT_TRUE(f.WaitForPage(u"Connect"));
}

TEST(IntroPageTest, TickedNextStoresNothing) {
    PageFixture f;
    ASSERT_TRUE(f.Start());
    f.OpenDialog();
    ASSERT_TRUE(f.WaitForPage(u"Introduction"));
    f.PageNamed<CIntroPage>(u"Introduction")->SendCommand(IDC_NEXT);
    ASSERT_TRUE(f.WaitForPage(u"Connect"));
    uint32_t stored = 7;
    // The value must be absent, not 1: OnNext saves only after an unticking. The settings object
    // alone could not show this, as it reads 1 either way.
    EXPECT_FALSE(Platform::CRegistry::GetDWORD(HVSyncLib::CGeneralSettingsStore::KeyName, u"ShowIntroPage", stored));
    EXPECT_EQ(f.Ui->get_GeneralSettings()->ShowIntroPage, 1);
}

// ---- Connect ----------------------------------------------------------------------------

TEST(ConnectPageTest, LinkDownTheThirtiethTickTurnsTheServiceStartTextsIntoTheWaitingTexts) {
    PageFixture f;
    // Seeded before Start, so the settings already hold the 0 when the welcome page is activated
    // and it passes on to "Connect" without any input.
    ASSERT_TRUE(f.SeedUserDword(u"ShowIntroPage", 0));
    ASSERT_TRUE(f.Start());
    f.OpenDialog();
    ASSERT_TRUE(f.WaitForPage(u"Connect"));
    auto* page = f.PageNamed<CConnectPage>(u"Connect");
    ASSERT_NE(page, nullptr);
    // The activation started the 500 ms poll and showed the waiting texts.
    ASSERT_TRUE(PumpUntil([&] { return page->Timer.isActive(); }));
    EXPECT_EQ(page->Timer.interval(), 500);
    page->Timer.stop();  // the test ticks by hand from here
    // The poll may have ticked before it was stopped; counting from 0 makes the numbers below
    // exact.
    page->Ticks = 0;
    auto* text = page->GetDlgItem(IDC_PAGE_TEXT);
    EXPECT_EQ(TextOf(&page->StatusText), Branded(IDS_WAITING_FOR_CONNECTION));
    EXPECT_EQ(TextOf(text), S(CConnectPage::InstructionsText(IDS_CONNECT_INSTRUCTIONS)));
    EXPECT_FALSE(page->CableHintImage.isHidden());
    EXPECT_TRUE(page->LinkButton.isHidden());  // this build has no download address
    // Without an address the sentence that would announce it is left out.
    for (unsigned id : {IDS_CONNECT_INSTRUCTIONS, IDS_CONNECT_INSTRUCTIONS_CABLE}) {
        const std::u16string shown = S(CConnectPage::InstructionsText(id));
        // The sentence about the download must be gone as a whole. The last 15 characters being
        // "other computer." shows that the text ends with a full sentence and that no space or
        // fragment is left behind it.
        EXPECT_EQ(shown.find(u"download"), std::u16string::npos);
        EXPECT_EQ(shown.substr(shown.size() - 15), u"other computer.");
    }

    // Puts the page by hand into the state with the cable texts and the hint picture hidden, so
    // that the thirtieth tick has something to turn back.
    page->UpdateTexts(1);
    EXPECT_EQ(TextOf(&page->StatusText), u"Cable detected, please wait...");
    EXPECT_EQ(TextOf(text), S(CConnectPage::InstructionsText(IDS_CONNECT_INSTRUCTIONS_CABLE)));
    EXPECT_TRUE(page->CableHintImage.isHidden());
    // One tick short of the change. The texts must still hold after 29, which ties the change to
    // the thirtieth tick, 15 seconds at 500 ms each.
    for (int i = 0; i < 29; ++i) page->OnTimer(kConnectPageTimer);
    page->OnTimer(kRemoteViewTimer);  // another timer's id counts for nothing
    EXPECT_EQ(page->Ticks, 29);
    EXPECT_EQ(TextOf(&page->StatusText), u"Cable detected, please wait...");
    EXPECT_TRUE(page->CableHintImage.isHidden());
    page->OnTimer(kConnectPageTimer);
    EXPECT_EQ(TextOf(&page->StatusText), u"Waiting for connection...");
    EXPECT_EQ(TextOf(text), S(CConnectPage::InstructionsText(IDS_CONNECT_INSTRUCTIONS)));
    EXPECT_FALSE(page->CableHintImage.isHidden());
    page->OnTimer(kConnectPageTimer);  // later ticks leave the texts
    EXPECT_EQ(TextOf(&page->StatusText), u"Waiting for connection...");
    // No link: the connection check never ran.
    EXPECT_EQ(f.Ui->ConnectionChecked, 0);
    EXPECT_TRUE(f.Ui->Notifications().empty());
}

TEST(ConnectPageTest, TheDownloadLinkShowsTheNoteAndThenOpensTheAddress) {
    const Base::StringTableEntry url[] = {{IDS_DOWNLOAD_URL, u"https://example.invalid/download"}};
    // The string table is shared by the whole process, not owned by the fixture, so the address
    // registered here is taken out again at the end of the test.
    Base::RegisterStrings(url, 1);
    std::vector<std::u16string> opened;
    std::vector<size_t> boxesWhenOpened;
    // The opener is also shared by all pages; the one in place is kept here and put back once the
    // checks are done.
    auto previousOpener = CConnectPage::UrlOpener();
    PageFixture f;
    // Records the address instead of opening it, together with the number of message boxes shown
    // by then. A 1 means the note was already shown when the address was opened; a 0 would mean
    // the address was opened first.
    CConnectPage::UrlOpener() = [&](const Base::String& u) {
        opened.push_back(S(u));
        boxesWhenOpened.push_back(f.Boxes().size());
    };
    ASSERT_TRUE(f.SeedUserDword(u"ShowIntroPage", 0));
    ASSERT_TRUE(f.Start());
    f.OpenDialog();
    ASSERT_TRUE(f.WaitForPage(u"Connect"));
    auto* page = f.PageNamed<CConnectPage>(u"Connect");
    EXPECT_FALSE(page->LinkButton.isHidden());
    // With an address the instructions announce it, as the string table has them.
    ASSERT_TRUE(PumpUntil([&] { return page->Timer.isActive(); }));  // activated
    EXPECT_EQ(TextOf(page->GetDlgItem(IDC_PAGE_TEXT)), Branded(IDS_CONNECT_INSTRUCTIONS));
    EXPECT_EQ(TextOf(&page->LinkButton), u"https://example.invalid/download");
    page->LinkButton.click();
    ASSERT_TRUE(PumpUntil([&] { return !opened.empty(); }));
    EXPECT_EQ(opened, (std::vector<std::u16string>{u"https://example.invalid/download"}));
    ASSERT_EQ(f.Boxes().size(), 1u);
    EXPECT_EQ(f.Boxes()[0], Branded(IDS_DOWNLOAD_NOTE));
    EXPECT_EQ(boxesWhenOpened, (std::vector<size_t>{1}));  // the note came first
    CConnectPage::UrlOpener() = previousOpener;
    Base::StringTable::Remove(IDS_DOWNLOAD_URL);
    const Base::StringTableEntry none[] = {{IDS_DOWNLOAD_URL, u""}};
    Base::RegisterStrings(none, 1);
}

// ---- Connect Method -------------------------------------------------------------------------

TEST(ConnectMethodPageTest, TheTwoChoicesAndTheirOwnStyles) {
    PageFixture f;
    // With Edition 1 and the welcome page skipped, the wizard comes to "Connect Method", where the
    // tests above arrive at "Connect".
    ASSERT_TRUE(f.SeedMachineDword(u"Edition", 1));
    ASSERT_TRUE(f.SeedUserDword(u"ShowIntroPage", 0));
    ASSERT_TRUE(f.Start());
    auto shared = UILib::CApplicationResources::get_Instance()->SvgButtonStyle;
    // Copied before the dialog exists, so that a page changing the shared style in place would be
    // caught by the comparison further down.
    const std::u16string sharedSvg = S(shared->SvgText);
    f.OpenDialog();
    ASSERT_TRUE(f.WaitForPage(u"Connect Method"));
    auto* page = f.PageNamed<CConnectMethodPage>(u"Connect Method");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(S(page->CableButton.Description), Branded(IDS_CABLE_METHOD_DESCRIPTION));
    EXPECT_EQ(S(page->NetworkButton.Description), Branded(IDS_NETWORK_METHOD_DESCRIPTION));
    ASSERT_TRUE(page->CableButton.SvgButtonStyle && page->NetworkButton.SvgButtonStyle);
    // These compare objects, not contents. Each button needs a style object of its own: a picture
    // set on a common one would appear on the other button too, or on every button that uses the
    // shared style.
    EXPECT_NE(page->CableButton.SvgButtonStyle.Get(), shared.Get());
    EXPECT_NE(page->CableButton.SvgButtonStyle.Get(), page->NetworkButton.SvgButtonStyle.Get());
    EXPECT_EQ(S(page->CableButton.SvgButtonStyle->SvgText),
              S(Platform::CUtil::LoadTextResource(IDR_PAGE_IMAGE, u"RT_SVG", nullptr)));
    EXPECT_EQ(S(page->NetworkButton.SvgButtonStyle->SvgText),
              S(Platform::CUtil::LoadTextResource(IDR_NETWORK_IMAGE, u"RT_SVG", nullptr)));
    EXPECT_EQ(S(shared->SvgText), sharedSvg);  // the shared style is left as it was

    page->CableButton.click();
    ASSERT_TRUE(f.WaitForPage(u"Connect"));
    // The poll was started by the activation; stopped here, its ticks play no part in the steps
    // that follow.
    f.PageNamed<CConnectPage>(u"Connect")->Timer.stop();
    ASSERT_TRUE(f.GoTo(u"Connect Method"));
    f.PageNamed<CConnectMethodPage>(u"Connect Method")->SendCommand(IDC_BACK);  // the first page: stays
    // Lets a queued page change run. Without it the check below could pass before a wrong move had
    // happened.
    QCoreApplication::processEvents();
    EXPECT_EQ(f.CurrentPage(), u"Connect Method");
}

// ---- Pairing codes ------------------------------------------------------------------------------

struct ScriptedRandom {
    // The words to hand out and the index of the next one. They are static because the source is
    // installed as the address of a plain function, which carries no state.
    static inline std::vector<uint32_t> words;
    static inline size_t next = 0;
    // Hands out the words in order and fails once they have run out, so `next` also tells how many
    // words were drawn.
    static bool Draw(uint32_t& word) {
        if (next >= words.size()) return false;
        word = words[next++];
        return true;
    }
};

TEST(PairingCodeTest, EightDigitsWithWordsAboveTheLastWholeRangeDrawnAgain) {
    CConnectWifiPage::RandomSource previous = CConnectWifiPage::PairingRandomSource();
    CConnectWifiPage::PairingRandomSource() = &ScriptedRandom::Draw;
    struct Case {
        std::vector<uint32_t> words;
        bool made;
        std::u16string code;
        size_t drawn;
    };
    // In these cases the code is the word modulo 100000000, padded to eight digits: 12 gives
    // 00000012. The 32-bit range is no multiple of 100000000, so words from 4200000000 up would
    // make the codes 00000000 to 94967295 more likely than the rest; they are drawn again. The
    // third case drops two such words and turns 123456789 into 23456789. The last has only one
    // such word, so the source fails on the second draw and no code is made.
    const Case cases[] = {
        {{12}, true, u"00000012", 1},
        {{4199999999u}, true, u"99999999", 1},
        {{4200000000u, 4294967295u, 123456789u}, true, u"23456789", 3},
        {{100000000u}, true, u"00000000", 1},
        {{}, false, u"", 0},
        {{4200000000u}, false, u"", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.words));
        ScriptedRandom::words = c.words;
        // The script has to start afresh for each case, as the index is kept between calls.
        ScriptedRandom::next = 0;
        Base::String code;
        EXPECT_EQ(CConnectWifiPage::MakePairingCode(code), c.made);
        if (c.made) EXPECT_EQ(S(code), c.code);
        // Rejected words count too: 3 for the case that turns two away before it accepts one.
        EXPECT_EQ(ScriptedRandom::next, c.drawn);
    }
    // The loop below needs the real source; the scripted one has run out of words and would make
    // every call fail.
    CConnectWifiPage::PairingRandomSource() = previous;

    // The kernel's source: eight digits, and the leading two are not fixed.
    std::set<std::u16string> leading;
    for (int i = 0; i < 200; ++i) {
        Base::String code;
        ASSERT_TRUE(CConnectWifiPage::MakePairingCode(code));
        ASSERT_TRUE(std::regex_match(QString::fromStdU16String(S(code)).toStdString(), std::regex("[0-9]{8}")));
        leading.insert(S(code).substr(0, 2));
    }
    // There are 100 possible pairs of leading digits. A fair source giving the same pair 200 times
    // running can be ruled out in practice, so a set of one would mean that the pair is fixed.
    EXPECT_GT(leading.size(), 1u);
}

// ---- Connect Wifi -------------------------------------------------------------------------------

class ConnectWifiPageTest : public ::testing::Test {
protected:
    // Builds from the outside in: the namespace, the joining of it, then the fixture, so that the
    // core starts with its network already inside. GTEST_SKIP returns from here and the test body
    // is not run, so a machine that cannot make namespaces reports a skip instead of a failure.
    void SetUp() override {
        std::string reason;
        if (!hvtest::CanMakeNetNamespaces(&reason))
            GTEST_SKIP() << "network namespaces cannot be made here: " << reason;
        ns = std::make_unique<hvtest::NetNamespace>("pagewifi");
        ASSERT_TRUE(ns->ok()) << ns->error();
        joined = std::make_unique<pagetest::JoinedNamespace>(*ns);
        ASSERT_TRUE(joined->ok());
        f = std::make_unique<PageFixture>();
        ASSERT_TRUE(f->SeedMachineDword(u"Edition", 1));
        ASSERT_TRUE(f->SeedUserDword(u"ShowIntroPage", 0));
        ASSERT_TRUE(f->Start());
        f->OpenDialog();
        ASSERT_TRUE(f->WaitForPage(u"Connect Method"));
    }
    // Also runs after a skipped SetUp, when the pointers are empty and reset does nothing. The
    // order is the reverse of SetUp, so the namespace is left before it is removed.
    void TearDown() override {
        f.reset();  // the core and its channels go inside the namespace
        joined.reset();
        ns.reset();
    }
    // Chooses the network on "Connect Method"; the code shown.
    std::u16string ChooseNetwork() {
        CConnectWifiPage* page = f->PageNamed<CConnectWifiPage>(u"Connect Wifi");
        // On a first visit the page may not have been created, and its text counts as empty. On a
        // later visit the label can still show the earlier code, so only a text that differs from
        // this one proves that the new activation has run.
        const std::u16string before = page && page->IsCreated ? TextOf(&page->LocalCodeText) : u"";
        f->PageNamed<CConnectMethodPage>(u"Connect Method")->SendCommand(IDC_NETWORK_METHOD);
        EXPECT_TRUE(f->WaitForPage(u"Connect Wifi"));
        page = f->PageNamed<CConnectWifiPage>(u"Connect Wifi");
        // The activation runs from the queue.
        EXPECT_TRUE(PumpUntil([&] { return f->Ui->get_NetworkChannel() && TextOf(&page->LocalCodeText) != before; }));
        return TextOf(&page->LocalCodeText);
    }

    // Declared in the order SetUp fills them: members are destroyed in reverse, so the fixture
    // would go first even without TearDown.
    std::unique_ptr<hvtest::NetNamespace> ns;
    std::unique_ptr<pagetest::JoinedNamespace> joined;
    std::unique_ptr<PageFixture> f;
};

TEST_F(ConnectWifiPageTest, EachActivationMakesANewCodeAndEightCharactersAreHandedOn) {
    const std::u16string first = ChooseNetwork();
    ASSERT_TRUE(std::regex_match(QString::fromStdU16String(first).toStdString(), std::regex("[0-9]{8}"))) << first.size();
    EXPECT_EQ(S(f->Ui->get_LocalSecret()), first);
    // A new channel starts without a remote code; one is set only by the typing below.
    EXPECT_EQ(S(f->Ui->get_ExpectedRemoteSecret()), u"");
    auto* page = f->PageNamed<CConnectWifiPage>(u"Connect Wifi");
    QLineEdit* edit = page->RemoteCodeEdit;
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->maxLength(), 8);

    // The code is handed on when the field reaches eight characters. Dropping back to seven
    // neither hands on the shorter text nor withdraws the code already given, so 12345678 stays in
    // force until the next eighth character makes it 12345670.
    QTest::keyClicks(edit, "1234567");
    EXPECT_EQ(S(f->Ui->get_ExpectedRemoteSecret()), u"");
    QTest::keyClicks(edit, "8");
    EXPECT_EQ(S(f->Ui->get_ExpectedRemoteSecret()), u"12345678");
    QTest::keyClick(edit, Qt::Key_Backspace);  // 7 characters: nothing handed on
    EXPECT_EQ(S(f->Ui->get_ExpectedRemoteSecret()), u"12345678");
    QTest::keyClicks(edit, "0");
    EXPECT_EQ(S(f->Ui->get_ExpectedRemoteSecret()), u"12345670");
    edit->clear();
    // Twelve digits are pasted into a field of eight. The field keeps the first eight, and that
    // shortened text is handed on just as typed digits are.
    QGuiApplication::clipboard()->setText(QStringLiteral("987654321012"));
    edit->paste();
    EXPECT_EQ(edit->text(), QStringLiteral("98765432"));
    EXPECT_EQ(S(f->Ui->get_ExpectedRemoteSecret()), u"98765432");

    // Back: the previous page, the channel keeps running with this code.
    Base::SmartPtr<Transports::CMultiChannel> channel = f->Ui->get_NetworkChannel();
    page->SendCommand(IDC_BACK);
    ASSERT_TRUE(f->WaitForPage(u"Connect Method"));
    // Still the same channel object, so leaving the page has neither stopped nor replaced it.
    EXPECT_EQ(f->Ui->get_NetworkChannel().Get(), channel.Get());
    EXPECT_EQ(S(f->Ui->get_LocalSecret()), first);

    // Coming back makes a new code and a new channel; the old remote code is gone.
    const std::u16string second = ChooseNetwork();
    // Two codes agree by chance once in 100 million, so equal codes here would mean that the old
    // one was used again.
    EXPECT_NE(second, first);
    EXPECT_EQ(S(f->Ui->get_LocalSecret()), second);
    EXPECT_EQ(S(f->Ui->get_ExpectedRemoteSecret()), u"");
    // `channel` still holds the first channel, so the new one cannot have been given the same
    // address.
    EXPECT_NE(f->Ui->get_NetworkChannel().Get(), channel.Get());

    // Neither code is in the program log.
    const std::string log = f->Log();
    // A line that is known to be written must be found first. Otherwise the search for the codes
    // would also succeed on an empty or unread log.
    EXPECT_NE(log.find("Entering Page: Connect Wifi"), std::string::npos);
    for (const std::u16string& code : {first, second})
        EXPECT_EQ(log.find(QString::fromStdU16String(code).toStdString()), std::string::npos);
}

TEST_F(ConnectWifiPageTest, WithoutACodeNothingIsShownAndNoChannelStarts) {
    CConnectWifiPage::RandomSource previous = CConnectWifiPage::PairingRandomSource();
    // Fails on the first draw, so no code can be made. The activation draws from the queue, after
    // the page change, so this source must stay in place until the log line has appeared.
    CConnectWifiPage::PairingRandomSource() = [](uint32_t&) { return false; };
    f->PageNamed<CConnectMethodPage>(u"Connect Method")->SendCommand(IDC_NETWORK_METHOD);
    ASSERT_TRUE(f->WaitForPage(u"Connect Wifi"));
    const char* line = "No pairing code could be made; the network channel is not started";
    ASSERT_TRUE(PumpUntil([&] { return f->Log().find(line) != std::string::npos; }));
    CConnectWifiPage::PairingRandomSource() = previous;
    EXPECT_EQ(PageFixture::Count(f->Log(), line), 1);
    auto* page = f->PageNamed<CConnectWifiPage>(u"Connect Wifi");
    EXPECT_EQ(TextOf(&page->LocalCodeText), u"");
    // The channel is started with the code, so without a code there is neither a channel nor a
    // local secret.
    EXPECT_FALSE(f->Ui->get_NetworkChannel());
    EXPECT_EQ(S(f->Ui->get_LocalSecret()), u"");
    QTest::keyClicks(page->RemoteCodeEdit, "12345678");  // no channel: kept nowhere, nothing thrown
    EXPECT_EQ(f->CurrentPage(), u"Connect Wifi");
}

// ---- Now Connected ------------------------------------------------------------------------------

TEST(NowConnectedPageTest, StatusTextForEachSetOfFlags) {
    // No fixture sets up the branding in this test, so it is installed here, in place of whatever
    // an earlier test left.
    UILib::CApplicationBranding::set_Instance(nullptr);
    CUiState::InstallBranding(0);
    const std::u16string a = Branded(104), b = Branded(116), c = Branded(135);
    // A placeholder left in the text would go unnoticed below, where both sides come from the same
    // branding.
    EXPECT_EQ(a.find(u"<appname>"), std::u16string::npos);
    struct Case {
        uint32_t flags;
        std::u16string text;
    };
    // 0xFFFFFFFF must read like 3, and 4 like 0: bits above the lowest two add nothing.
    const Case cases[] = {
        {0, a}, {1, a + u" " + b}, {2, a + u" " + c}, {3, a + u" " + b + u" " + c}, {0xFFFFFFFFu, a + u" " + b + u" " + c},
        {4, a},
    };
    for (const Case& k : cases) EXPECT_EQ(S(CNowConnectedPage::StatusTextFor(k.flags)), k.text) << k.flags;
}

TEST(NowConnectedPageTest, TheOtherComputersCallsChangeTheTextAndItsIdleReturnsToTools) {
    PageFixture f;
    ASSERT_TRUE(f.Start());
    // The link has to be up before the other computer's calls can be made with FarCall.
    ASSERT_TRUE(f.ConnectLink());
    f.OpenDialog();
    ASSERT_TRUE(f.WaitForPage(u"Introduction"));
    // Without a busy other computer the page goes back to "Tools" at once.
    f.Wizard().GoToPage(u"Now Connected");
    ASSERT_TRUE(f.WaitForPage(u"Tools"));
    auto* page = f.PageNamed<CNowConnectedPage>(u"Now Connected");
    ASSERT_NE(page, nullptr);
    // No input but the Settings button.
    for (QWidget* child : page->findChildren<QWidget*>())
        if (child != &page->SettingsButton) {
            EXPECT_EQ(child->focusPolicy(), Qt::NoFocus);
        }
    // With the other computer busy it stays.
    ASSERT_TRUE(f.FarCall(u"UI_TransferInProgress", pagetest::Words({0, 0})));
    // The busy call has to come before this. The activation asks the core once the page change is
    // done and would return to "Tools" if the other computer still counted as idle.
    ASSERT_TRUE(f.GoTo(u"Now Connected"));
    ASSERT_TRUE(PumpUntil([&] { return TextOf(&page->StatusText) == Branded(104); }));
    // Linked by other than the network: the session picture.
    EXPECT_EQ(S(page->SessionImage.SvgText), S(Platform::CUtil::LoadTextResource(IDR_NOW_CONNECTED_IMAGE, u"RT_SVG", nullptr)));
    for (uint32_t flags : {1u, 2u, 3u, 0xFFFFFFFFu, 0u}) {
        SCOPED_TRACE(flags);
        // The first word is 0 while the other computer is busy and 1 when it is idle, as the last
        // call of this test sends it; the second word holds the session flags.
        ASSERT_TRUE(f.FarCall(u"UI_TransferInProgress", pagetest::Words({0, flags})));
        const std::u16string expected = S(CNowConnectedPage::StatusTextFor(flags));
        EXPECT_TRUE(PumpUntil([&] { return TextOf(&page->StatusText) == expected; }))
            << "flags " << f.Ui->get_RemoteFlags() << " current " << f.Ui->CurrentPageWindow.load() << " page "
            << page->MessageWindow.GetWindowId() << " text " << QString::fromStdU16String(TextOf(&page->StatusText)).toStdString();
        EXPECT_EQ(f.CurrentPage(), u"Now Connected");
    }
    // Files (bit 0) and screen (bit 1) each announced when they began.
    const std::vector<int> notes = f.Ui->Notifications();
    // Only a bit going from 0 to 1 counts. The step from 3 to 0xFFFFFFFF raises neither of the two
    // bits and the step to 0 clears both, so neither adds a note.
    EXPECT_EQ(std::count(notes.begin(), notes.end(), 4), 2);   // 0 -> 1, 2 -> 3
    EXPECT_EQ(std::count(notes.begin(), notes.end(), 10), 1);  // 1 -> 2

    // The other computer is idle again: back to "Tools".
    ASSERT_TRUE(f.FarCall(u"UI_TransferInProgress", pagetest::Words({1, 0})));
    ASSERT_TRUE(f.WaitForPage(u"Tools"));
    EXPECT_EQ(f.Ui->Restarts.load(), 0);
}

TEST(NowConnectedPageTest, ClipboardProgressTextWhileACopyRuns) {
    struct Case {
        unsigned range, position;
        bool completed;
        std::u16string text;
    };
    // 50 of 200 is 5000 / 200 = 25, and the same figures give no text once the copy is completed.
    // The largest range checks the width of the arithmetic: in 32 bits, 0xFFFFFFFE * 100 would
    // wrap to 4294967096 and show 0% instead of 99%.
    const Case cases[] = {
        {0, 0, false, u""},  // nothing started
        {200, 50, false, u"Buffering clipboard files: 25%"},
        {3, 3, false, u"Buffering clipboard files: 100%"},
        {10, 25, false, u"Buffering clipboard files: 100%"},  // past the range: kept at 100
        {0xFFFFFFFFu, 0xFFFFFFFEu, false, u"Buffering clipboard files: 99%"},
        {200, 50, true, u""},  // ended
    };
    for (const Case& k : cases)
        EXPECT_EQ(S(CNowConnectedPage::ClipboardProgressTextFor(k.range, k.position, k.completed)), k.text)
            << k.range << " " << k.position << " " << k.completed;
}

// The viewing computer's files copied here show their progress on the page
// this computer shows (the viewer sees it on this screen), and it goes away
// when the copy ends.
TEST(NowConnectedPageTest, ClipboardFilesCopiedHereShowTheirProgress) {
    PageFixture f;
    ASSERT_TRUE(f.Start());
    ASSERT_TRUE(f.ConnectLink());
    f.OpenDialog();
    ASSERT_TRUE(f.WaitForPage(u"Introduction"));
    ASSERT_TRUE(f.GoTo(u"Now Connected"));
    ASSERT_TRUE(f.FarCall(u"UI_TransferInProgress", pagetest::Words({0, 2})));
    auto* page = f.PageNamed<CNowConnectedPage>(u"Now Connected");
    ASSERT_NE(page, nullptr);
    // Flags of 2 give the hint and the screen sentence. The test waits for this text twice: before
    // the copy starts, and again after it has ended, when the progress must have gone.
    const std::u16string status = S(CNowConnectedPage::StatusTextFor(2));
    ASSERT_TRUE(PumpUntil([&] { return TextOf(&page->StatusText) == status; }));
    Base::SmartPtr<Platform::CProgressReceiver> copies = f.Ui->get_ScreenClipboardProgress();
    ASSERT_TRUE(copies);
    copies->Reset();
    // 100 of 400 is the 25% expected below. No message announces the progress, so the page finds
    // it through its own 250 ms timer.
    copies->SetRange(400);
    copies->SetPosition(100);
    const std::u16string running = status + u"\n\nBuffering clipboard files: 25%";
    EXPECT_TRUE(PumpUntil([&] { return TextOf(&page->StatusText) == running; }))
        << QString::fromStdU16String(TextOf(&page->StatusText)).toStdString();
    copies->SetPosition(400);
    // The position alone would leave "100%" on the page. It is the status that marks the copy as
    // completed, and this takes the progress line away.
    copies->SetStatus(0);
    EXPECT_TRUE(PumpUntil([&] { return TextOf(&page->StatusText) == status; }));
}

// The computer being viewed has its main window minimised and shows "Now
// Connected": its Settings button reaches the options, so that clipboard
// sharing can be switched on during the session; the other computer is told.
TEST(NowConnectedPageTest, TheSettingsButtonSwitchesClipboardSharingDuringTheSession) {
    PageFixture f;
    ASSERT_TRUE(f.Start());
    ASSERT_TRUE(f.ConnectLink());
    f.OpenDialog();
    ASSERT_TRUE(f.WaitForPage(u"Introduction"));
    ASSERT_TRUE(f.GoTo(u"Now Connected"));
    ASSERT_TRUE(f.FarCall(u"UI_TransferInProgress", pagetest::Words({0, 2})));  // it shows this screen
    auto* page = f.PageNamed<CNowConnectedPage>(u"Now Connected");
    ASSERT_NE(page, nullptr);
    auto* settings = qobject_cast<QAbstractButton*>(page->GetDlgItem(IDC_SESSION_SETTINGS));
    ASSERT_NE(settings, nullptr);
    EXPECT_TRUE(settings->isVisible() && settings->isEnabled());
    // Sharing has to be off in both places at the start, in the settings and in bit 0x2 of the
    // server's options, so that the checks after the dialog show a real change.
    EXPECT_EQ(f.Ui->get_GeneralSettings()->ClipboardIntegration, 0);
    Base::SmartPtr<RemoteDisplay::CSimpleRemoteServer> server = f.Ui->get_RemoteServer();
    ASSERT_TRUE(server);
    EXPECT_EQ(server->GetOptions() & 0x2u, 0u);

    // Prepared before the click, because a modal dialog keeps control until something closes it.
    // The answer clicks the sharing box, which turns it on from its unticked state, and accepts
    // with OK.
    pagetest::ModalAnswer<COptionsDialog> answer([](COptionsDialog& d) {
        qobject_cast<QAbstractButton*>(d.GetDlgItem(IDC_CLIPBOARD_SHARING))->click();
        d.SendCommand(Win32::IDOK);
    });
    settings->click();
    // The answer runs while the dialog is still open, so having been seen is not enough. Waiting
    // until no modal widget is left makes sure that the OK has been dealt with before the settings
    // are read.
    ASSERT_TRUE(PumpUntil([&] { return answer.Seen == 1 && !QApplication::activeModalWidget(); }));
    EXPECT_EQ(f.Ui->get_GeneralSettings()->ClipboardIntegration, 1);
    EXPECT_EQ(server->GetOptions() & 0x2u, 0x2u);
    // The call crosses the link and may arrive after the settings have changed here, so it is
    // waited for. The count must be 1: one change, told once.
    EXPECT_TRUE(PumpUntil([&] {
        const std::vector<std::u16string> calls = f.FarCalls();
        return std::count(calls.begin(), calls.end(), u"UI_ClipboardSharing") == 1;
    }));
    // The session goes on, so closing the options must leave this page in place.
    EXPECT_EQ(f.CurrentPage(), u"Now Connected");
}

}  // namespace
