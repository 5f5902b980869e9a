#pragma once
// The explorer frame over the link, as the frame and properties tests use it:
// the booted application linked to the other computer, both panes' file
// systems (the other computer's reporting failures as results), a frame made
// on them, the end of the panes' listings, and the selection of list rows by
// name.
#include <QApplication>
#include <QItemSelectionModel>
#include <filesystem>
#include <initializer_list>

#include "HVSync/Explorer/DragDropFrame.h"
#include "HVSync/FileViews/FileSystemListCtrl.h"
#include "OrvelleLib/FileSystems/ExceptionlessFileSystem.h"
#include "ToolsTestSupport.h"

namespace explorerframetest {

class LinkedExplorer : public toolstest::LinkedApplication {
protected:
    // Boot, the C: roots of both computers, the panes' file systems; the sync
    // engine (null after a failure).
    Base::SmartPtr<OrvelleLib::CSyncEngine> BootWithPanes() {
        Boot();
        if (HasFatalFailure()) return nullptr;
        Here = Os::Fs::DriveMap::Current()->Find(u'C')->root;
        There = FarEngine->get_DriveMap()->Find(u'C')->root;
        Base::SmartPtr<OrvelleLib::CSyncEngine> engine = Ui->GetSyncEngine();
        if (!engine) return nullptr;
        LocalPlain = engine->LocalSystem->get_FileSystem();
        RemotePlain = Base::SmartPtr<OrvelleLib::IFileSystem>(
            new OrvelleLib::CExceptionlessFileSystem(engine->RemoteSystem->get_FileSystem().Get()));
        return engine;
    }

    // A frame on the local pane and `remote`, the explorer window, shown and
    // active, its panes listed.
    void ShowFrame(const Base::SmartPtr<OrvelleLib::IFileSystem>& remote) {
        Frame = HVShare::CDragDropFrame::LoadNew(
            new HVShare::CDragDropFrame(LocalPlain, remote, 0, 0, u"HKCU\\Software\\Halvern Share", Ui));
        ASSERT_NE(Frame, nullptr);
        Ui->ExplorerWindow = Frame;
        Frame->show();
        Activate();
        FinishListings(Frame);
    }

    void Activate() {
        Frame->activateWindow();
        QApplication::setActiveWindow(Frame);
        toolstest::Pump();
    }

    void CloseFrame() {
        if (!Frame) return;
        Frame->close();
        Frame = nullptr;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        toolstest::Pump();
    }

    // Until no pane of the frame lists a folder any more: the trees' listings
    // and walks, then the lists' listings they started.
    static void FinishListings(HVShare::CDragDropFrame* frame) {
        for (;;) {
            bool listing = false;
            for (HVShare::CNavigationView* nav : {frame->LocalTree(), frame->RemoteTree()}) {
                listing = listing || nav->Tree()->IsListing();
                nav->Tree()->WaitForListings();
            }
            for (HVShare::CFileSystemListView* view : {frame->LocalList(), frame->RemoteList()}) {
                listing = listing || view->ListCtrl()->IsListing();
                view->ListCtrl()->WaitForListings();
            }
            if (!listing) return;
        }
    }

    // The row of the item named `name`, -1 without one.
    static int RowOf(HVShare::CFileSystemListCtrl* list, const char16_t* name) {
        for (int i = 0; i < list->GetItemCount(); ++i)
            if (list->ItemAt(i) && toolstest::S(list->ItemAt(i)->get_FileInfo()->Name) == name) return i;
        return -1;
    }

    static void SelectRows(HVShare::CFileSystemListCtrl* list, std::initializer_list<const char16_t*> names) {
        list->SelectionModel()->clearSelection();
        for (const char16_t* n : names) {
            const int row = RowOf(list, n);
            ASSERT_GE(row, 0) << Base::String(n).ToUtf8String();
            list->SelectionModel()->select(list->Model()->index(row, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }

    std::filesystem::path Here, There;
    Base::SmartPtr<OrvelleLib::IFileSystem> LocalPlain, RemotePlain;
    HVShare::CDragDropFrame* Frame = nullptr;
};

}  // namespace explorerframetest
