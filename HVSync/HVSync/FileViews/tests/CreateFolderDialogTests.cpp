// The create-folder dialog: what it shows, and which names OK refuses.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <gtest/gtest.h>

#include "HVSync/FileViews/CreateFolderDialog.h"
#include "Platform/Util.h"
#include "UILib/Kit/MessageBox.h"
#include "UILib/Kit/UiUtil.h"

namespace {

using namespace HVShare;

// A Base::String may hold no buffer at all, and building a std::u16string from a null pointer is
// undefined. Null and empty therefore both come out as the empty string here.
std::u16string S(const Base::String& s) { return s.c_str() ? std::u16string(s.c_str()) : std::u16string(); }

// Records the texts of the boxes shown and answers them with OK.
class BoxRecorder {
public:
    BoxRecorder() {
        // The hook captures this, so the recorder has to stay where it is for as long as it is
        // installed. The hook it replaces is kept for the destructor.
        m_previous = UILib::CMessageBox::SetTestHook([this](UILib::CMessageBox& box) -> std::optional<int> {
            texts.push_back(S(box.Text));
            return Win32::IDOK;
        });
    }
    ~BoxRecorder() { UILib::CMessageBox::SetTestHook(m_previous); }
    std::vector<std::u16string> texts;

private:
    UILib::CMessageBox::TestHook m_previous;
};

// Types `name` and presses OK; when the dialog is still open afterwards it
// is cancelled. Returns the dialog's result.
int TypeAndOk(CCreateFolderDialog& dialog, const QString& name, bool* stayedOpen) {
    *stayedOpen = false;
    // DoModal blocks until the dialog closes, so the typing is queued first and runs inside the
    // dialog's own event loop.
    QTimer::singleShot(0, &dialog, [&dialog, name, stayedOpen] {
        auto* edit = qobject_cast<QLineEdit*>(dialog.GetDlgItem(IDC_CREATE_FOLDER_NAME));
        ASSERT_NE(edit, nullptr);
        edit->setText(name);
        dialog.SendCommand(Win32::IDOK);
        // A dialog still visible after OK has refused the name. Cancelling it lets DoModal return,
        // which is why a refused name gives IDCANCEL.
        if (dialog.isVisible()) {
            *stayedOpen = true;
            dialog.SendCommand(Win32::IDCANCEL);
        }
    });
    return dialog.DoModal();
}

TEST(CreateFolderDialogTest, ShowsTheParentPathAndFocusesTheName) {
    CCreateFolderDialog dialog;
    EXPECT_EQ(S(dialog.ParentPath), u"");
    EXPECT_EQ(S(dialog.FolderName), u"");
    // Markup in the path shows whether the label takes it literally; as rich text the tags would
    // vanish.
    dialog.ParentPath = u"C:\\Users\\<b>me</b>";
    QString shown;
    bool nameFocused = false, picture = false;
    QTimer::singleShot(0, &dialog, [&] {
        auto* parent = qobject_cast<QLabel*>(dialog.GetDlgItem(IDC_CREATE_FOLDER_PARENT));
        ASSERT_NE(parent, nullptr);
        shown = parent->text();
        EXPECT_EQ(parent->textFormat(), Qt::PlainText);
        // The application's focus widget is set only while a window is active, so the dialog's own
        // focus widget is accepted as well.
        nameFocused = QApplication::focusWidget() == dialog.GetDlgItem(IDC_CREATE_FOLDER_NAME) ||
                      dialog.focusWidget() == dialog.GetDlgItem(IDC_CREATE_FOLDER_NAME);
        picture = dialog.GetDlgItem(IDC_CREATE_FOLDER_PICTURE) == &dialog.Picture;
        dialog.SendCommand(Win32::IDCANCEL);
    });
    EXPECT_EQ(dialog.DoModal(), Win32::IDCANCEL);
    EXPECT_EQ(shown, QStringLiteral("C:\\Users\\<b>me</b>"));
    EXPECT_TRUE(nameFocused);
    EXPECT_TRUE(picture);
    EXPECT_GT(dialog.Picture.SvgText.get_Length(), 0);
}

TEST(CreateFolderDialogTest, OkRefusesBlankAndTheNineCharactersOnly) {
    const std::u16string blank = S(Platform::CUtil::LoadStr(IDS_FOLDER_NAME_BLANK));
    const std::u16string invalid = S(Platform::CUtil::LoadStr(IDS_FOLDER_NAME_INVALID));
    EXPECT_EQ(blank, u"The folder name cannot be blank");
    EXPECT_EQ(invalid, u"The folder name cannot contain the following: \\ / : * ? \" < > |");

    struct Case {
        QString name;
        std::u16string refusal;  // empty: accepted
    };
    // Only the empty name counts as blank: three spaces, a device name and a trailing dot are all
    // accepted and must come back unchanged in FolderName.
    std::vector<Case> cases = {{QString(), blank}, {QStringLiteral("   "), u""}, {QStringLiteral("CON"), u""},
                               {QStringLiteral("x."), u""}, {QStringLiteral("New folder"), u""}};
    // Each forbidden character is tried alone in the middle of a name, such as "a:b", so a refusal
    // can come from that character only. Nine of them and the five above make 14 cases.
    for (QChar c : QStringLiteral("\\/:*?\"<>|")) cases.push_back({QStringLiteral("a") + c + QStringLiteral("b"), invalid});
    ASSERT_EQ(cases.size(), 5u + 9u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        BoxRecorder boxes;
        CCreateFolderDialog dialog;
        dialog.ParentPath = u"C:\\Data";
        bool stayedOpen = false;
        const int result = TypeAndOk(dialog, c.name, &stayedOpen);
        if (c.refusal.empty()) {
            EXPECT_EQ(result, Win32::IDOK);
            EXPECT_FALSE(stayedOpen);
            EXPECT_TRUE(boxes.texts.empty());
            EXPECT_EQ(UILib::ToQString(dialog.FolderName), c.name);
        } else {
            // IDCANCEL comes from TypeAndOk's own cancel after the refusal, and exactly one box
            // must have appeared.
            EXPECT_EQ(result, Win32::IDCANCEL);
            EXPECT_TRUE(stayedOpen);
            EXPECT_EQ(boxes.texts, std::vector<std::u16string>{c.refusal});
        }
    }
}

}  // namespace
