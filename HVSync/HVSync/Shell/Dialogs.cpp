/*
 * Holds the edition-dependent texts, the application icon and the three small dialogs. The
 * branding constructors choose the product name, and the About text is passed through whichever
 * branding is running. The icon comes from one SVG resource in two steps, images first and pixmaps
 * second, because only the first step may leave the user-interface thread. In the dialogs,
 * DoDataExchange carries values both ways: with m_bSaveAndValidate set it reads controls into
 * members, otherwise it writes members to controls.
 */
#include "HVSync/Shell/Dialogs.h"

#include <sys/stat.h>

#include <QAbstractButton>
#include <QDesktopServices>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QSvgRenderer>
#include <QUrl>

#include "Base/Log.h"
#include "HVSync/Shell/Resources.h"
#include "Platform/Util.h"
#include "UILib/Kit/MessageBox.h"
#include "UILib/Kit/PopupTracker.h"
#include "UILib/Kit/StyledApp.h"
#include "UILib/Kit/UiUtil.h"

namespace HVShare {

using Base::String;
using namespace Win32;

CHalvernShareBranding::CHalvernShareBranding() {
    ProductName = Platform::CUtil::LoadStr(IDS_PRODUCT_NAME);
}

CHalvernShareZephraBranding::CHalvernShareZephraBranding() {
    ProductName = Platform::CUtil::LoadStr(IDS_PRODUCT_NAME_ZEPHRA);
}

// Only these two ids are redirected, and the base does the lookup in either case. Another text
// that differs in this edition needs its own line here.
String CHalvernShareZephraBranding::LoadString(unsigned id) {
    if (id == IDS_INTRO_TEXT) id = IDS_INTRO_TEXT_ZEPHRA;
    else if (id == IDS_TOOLS_SUBTITLE) id = IDS_TOOLS_SUBTITLE_ZEPHRA;
    return CApplicationBranding::LoadString(id);
}

std::vector<QImage> RenderApplicationIcon() {
    const String svg = Platform::CUtil::LoadTextResource(IDR_MAINFRAME, u"RT_SVG", nullptr);
    QSvgRenderer renderer(UILib::ToQString(svg).toUtf8());
    std::vector<QImage> images;
    // An SVG that does not parse gives an empty list, from which IconFromImages makes an icon
    // without pictures, so callers see no error.
    if (!renderer.isValid()) return images;
    for (int size : {16, 24, 32, 48, 64, 128}) {
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        // A new QImage has uninitialised pixels; without the fill, the parts the SVG leaves
        // uncovered would show garbage.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        renderer.render(&painter);
        // The painter must let go of the image before the image is moved into the list.
        painter.end();
        images.push_back(std::move(image));
    }
    return images;
}

QIcon IconFromImages(const std::vector<QImage>& images) {
    QIcon icon;
    // QPixmap belongs to the user-interface thread, unlike QImage, which is why this conversion is
    // kept apart from the rendering.
    for (const QImage& image : images) icon.addPixmap(QPixmap::fromImage(image));
    return icon;
}

QIcon ApplicationIcon() { return IconFromImages(RenderApplicationIcon()); }

// ---- About -------------------------------------------------------------------------

CAboutDlg::CAboutDlg(QWidget* parent) : CStyledDialog(IDD_ABOUTBOX, parent) {
    setProperty("hvClass", QStringLiteral("CAboutDlg"));
    FirstButtonId = IDOK;
    OnCommandId(IDC_SHOW_LOGS, [this] { OnShowLogs(); });
}

CAboutDlg::~CAboutDlg() = default;

void CAboutDlg::DoDataExchange(UILib::CDataExchange* pDX) {
    CStyledDialog::DoDataExchange(pDX);
    UILib::DDX_Control(pDX, IDC_SHOW_LOGS, ShowLogsButton);
    // The cast gives null for a missing control or one of another class; AboutText then stays as
    // it was.
    if (auto* text = qobject_cast<QLabel*>(GetDlgItem(IDC_ABOUT_TEXT))) {
        if (pDX->m_bSaveAndValidate) AboutText = UILib::FromQString(text->text());
        else text->setText(UILib::ToQString(AboutText));
    }
}

BOOL CAboutDlg::OnInitDialog() {
    CStyledDialog::OnInitDialog();
    ShowLogsButton.SetButtonStyle(FlatButtonStyle);
    if (auto* icon = qobject_cast<QLabel*>(GetDlgItem(IDC_ABOUT_ICON)))
        icon->setPixmap(ApplicationIcon().pixmap(32, 32));
    UpdateText();
    return 1;
}

String CAboutDlg::AboutTextFor() {
    const String format = Platform::CUtil::LoadStr(IDS_ABOUT_TEXT);
    // The string's placeholders must match these two arguments in order and type. The product name
    // is put in afterwards, so a percent sign in it is never read as a placeholder.
    const String text = String::Format(format.c_str(), kProductVersion, kProtocolVersion);
    return UILib::CApplicationBranding::get_Instance()->ReplaceProductName(text);
}

void CAboutDlg::UpdateText() {
    AboutText = AboutTextFor();
    // As in MFC, 0 means members to controls, so AboutText has to be set first.
    UpdateData(0);
}

void CAboutDlg::OnShowLogs() {
    const String path = Base::g_Log.get_Path();
    if (path.IsNull() || path.get_Length() == 0) {
        UILib::AfxMessageBox(IDS_LOG_OPEN_ERROR);
        return;
    }
    // The log's path is native: its folder is the text before the last '/'.
    const std::string native = path.ToUtf8String();
    const size_t slash = native.rfind('/');
    // For "/home/u/logs/a.log" the last slash is at index 12, and the folder is "/home/u/logs".
    const std::string folder = slash == std::string::npos ? native : native.substr(0, slash);
    struct stat st {};
    // The tests run left to right, so the desktop is asked to open only an existing directory;
    // whichever test fails, the user gets the same message.
    if (folder.empty() || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        !QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(folder)))) {
        UILib::AfxMessageBox(IDS_LOG_OPEN_ERROR);
    }
}

void CAboutDlg::OnDestroy() {
    CStyledDialog::OnDestroy();  // leaves the popup tracker
}

// ---- Agreement -----------------------------------------------------------------------

CEulaDialog::CEulaDialog(QWidget* parent) : CStyledDialog(IDD_EULA, parent) {
    setProperty("hvClass", QStringLiteral("CEulaDialog"));
    FirstButtonId = IDC_AGREE;
    SecondButtonId = IDCANCEL;
    OnCommandId(IDC_AGREE, [this] { OnAgree(); });
}

CEulaDialog::~CEulaDialog() = default;

void CEulaDialog::DoDataExchange(UILib::CDataExchange* pDX) {
    CStyledDialog::DoDataExchange(pDX);
    UILib::DDX_Control(pDX, IDC_EULA_PROMPT, PromptText);
}

BOOL CEulaDialog::OnInitDialog() {
    CStyledDialog::OnInitDialog();
    setWindowIcon(ApplicationIcon());
    const String text = Platform::CUtil::LoadTextResource(IDR_EULA, u"RT_XML", nullptr);
    // With an empty resource the control keeps its present content. The text is set as plain text,
    // so markup in it would appear literally.
    if (text.get_Length() > 0) {
        if (auto* edit = qobject_cast<QPlainTextEdit*>(GetDlgItem(IDC_EULA_TEXT)))
            edit->setPlainText(UILib::ToQString(text));
    }
    return 1;
}

// The dialog ends with IDC_AGREE rather than IDOK, so callers must compare with that id to
// recognise consent.
void CEulaDialog::OnAgree() { EndDialog(IDC_AGREE); }

// ---- Options -------------------------------------------------------------------------

COptionsDialog::COptionsDialog(QWidget* parent) : CStyledDialog(IDD_OPTIONS, parent) {
    setProperty("hvClass", QStringLiteral("COptionsDialog"));
    FirstButtonId = IDOK;
    SecondButtonId = IDCANCEL;
}

COptionsDialog::~COptionsDialog() = default;

void COptionsDialog::DoDataExchange(UILib::CDataExchange* pDX) {
    CStyledDialog::DoDataExchange(pDX);
    // Any nonzero value ticks the box, but reading back gives just 0 or 1: a 5 that goes in comes
    // out as 1.
    if (auto* check = qobject_cast<QAbstractButton*>(GetDlgItem(IDC_CLIPBOARD_SHARING))) {
        if (pDX->m_bSaveAndValidate) ClipboardSharing = check->isChecked() ? 1 : 0;
        else check->setChecked(ClipboardSharing != 0);
    }
}

}  // namespace HVShare
