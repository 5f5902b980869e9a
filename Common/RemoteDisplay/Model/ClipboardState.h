#pragma once
// Clipboard records: the content of one computer's clipboard as it travels to
// the other computer.
//
// A CClipboardState holds exactly one kind of content: a text (type 1), a
// list of clipboard formats with their raw bytes (type 2), or a list of files
// and folders (type 4, named only; the files themselves are copied over the
// link by the clipboard file transfer). States and their items are never
// changed after construction and may be shared between threads.
//
// Wire form (little-endian; String is the Base form: u32 byte count with the
// terminating NUL, 0 for the null string, then UTF-16LE):
//   type                      u32      always
//   text                      String   type 1
//   item count                i32      types 2 and 4
//   per format: id            u32      type 2
//   per format: byte count    u32      type 2
//   per format: bytes                  type 2
//   per file: fullPath        String   type 4
//   per file: isDirectory     i32      type 4
//   per file: size            u64      type 4
// A state of another type is written as its type alone.
//
// Portable format ids: below 0xFFFF0000 the Windows format number itself;
// 0xFFFF0001 .. 0xFFFF000E the registered names of kPortableFormatNames;
// 0xFFFF0000 and 0xFFFF000F and above stand for no format.
//
// The size measure (GetSerializedSize) is what senders and receivers hold
// against kMaxSerializedSize (50 MiB); Deserialize refuses (null) a formats
// or text state whose measure would pass it, before allocating its bytes.
#include <cstdint>

#include "Base/ByteArray.h"
#include "Base/Callback.h"
#include "Base/List.h"
#include "Base/Object.h"
#include "Base/SmartPtr.h"
#include "Base/Stream.h"
#include "Base/String.h"
#include "OsLayer/Sync/Messages.h"
#include "Platform/Progress.h"

namespace RemoteDisplay {

class IClipboard;
class CClipboardState;

enum ClipboardDataType : uint32_t {
    ClipboardDataType_Text = 1,
    ClipboardDataType_Binary = 2,
    ClipboardDataType_Files = 4,
};

// Portable format ids.
constexpr uint32_t kPortableFormatNone = 0xFFFF0000u;
constexpr uint32_t kPortableFormatPng = 0xFFFF0001u;
constexpr uint32_t kPortableFormatGif = 0xFFFF0002u;
constexpr uint32_t kPortableFormatJfif = 0xFFFF0003u;
constexpr uint32_t kPortableFormatHtml = 0xFFFF0004u;
constexpr uint32_t kPortableFormatRtf = 0xFFFF0005u;
constexpr uint32_t kPortableFormatBiff5 = 0xFFFF0006u;
constexpr uint32_t kPortableFormatBiff8 = 0xFFFF0007u;
constexpr uint32_t kPortableFormatBiff12 = 0xFFFF0008u;
constexpr uint32_t kPortableFormatXmlSpreadsheet = 0xFFFF0009u;
constexpr uint32_t kPortableFormatCsv = 0xFFFF000Au;
constexpr uint32_t kPortableFormatEps = 0xFFFF000Bu;
constexpr uint32_t kPortableFormatPdf = 0xFFFF000Cu;
constexpr uint32_t kPortableFormatAi = 0xFFFF000Du;
constexpr uint32_t kPortableFormatSvg = 0xFFFF000Eu;

// The registered names of the ids 0xFFFF0001 .. 0xFFFF000E, in id order.
extern const char16_t* const kPortableFormatNames[14];

// The ids taken from the local clipboard, in reading order.
extern const uint32_t kClipboardReadingOrder[9];

// 0x3200000 bytes (50 MiB): the largest size measure sent or accepted.
constexpr uint64_t kMaxSerializedSize = 0x3200000u;

// One format with the bytes the clipboard holds for it (the whole block).
class CClipboardBinaryData : public virtual Base::Object {
public:
    // Null binaryData: ArgumentNullException "Argument binaryData is NULL".
    CClipboardBinaryData(uint32_t formatId, Base::SmartPtr<Base::ByteArray> binaryData);
    ~CClipboardBinaryData() override;

    uint32_t get_FormatId() const { return m_formatId; }
    Base::SmartPtr<Base::ByteArray> get_BinaryData() const { return m_binaryData; }

private:
    uint32_t m_formatId;
    Base::SmartPtr<Base::ByteArray> m_binaryData;
};

// One file or folder named by the clipboard.
class CClipboardFileInfo : public virtual Base::Object {
public:
    // Null or empty fullPath: ArgumentNullException "Argument fullPath is NULL or empty".
    CClipboardFileInfo(Base::String fullPath, int32_t isDirectory, uint64_t size);
    ~CClipboardFileInfo() override;

    // The Windows-form full path on the computer whose clipboard named it.
    Base::String get_FullPath() const { return m_fullPath; }
    // 0 for a file, 1 for a folder.
    int32_t get_IsDirectory() const { return m_isDirectory; }
    // The file's size, or the total size of the files in the folder's tree.
    uint64_t get_Size() const { return m_size; }

private:
    Base::String m_fullPath;
    int32_t m_isDirectory;
    uint64_t m_size;
};

using ClipboardBinaryDataList = Base::List<Base::SmartPtr<CClipboardBinaryData>>;
using ClipboardFileInfoList = Base::List<Base::SmartPtr<CClipboardFileInfo>>;

// Receives a files state put on the local clipboard: copies the named files
// over the link into a local temporary folder and then offers the copies on
// the clipboard. Implemented by the clipboard file transfer; the owner window
// is the one SetSystemClipboard was given. `done` (may be null) is invoked
// when the copies are on the clipboard; `progress` (may be null) receives
// the copy's range, position and final status.
class IClipboardFileTransfer : public virtual Base::Object {
public:
    virtual int CopyFilesFromRemote(Base::SmartPtr<ClipboardFileInfoList> files, Os::HWND owner,
                                    Base::SmartPtr<Base::CCallback> done = nullptr,
                                    Base::SmartPtr<Platform::IProgress> progress = nullptr) = 0;
    // Ends a transfer this object started that is still running (the window
    // or the session it was for ended); nothing of it reaches the clipboard.
    virtual void Cancel() {}
};

class CClipboardState : public virtual Base::Object {
public:
    // A text state (type 1); a null text is kept null.
    explicit CClipboardState(Base::String text);
    // A formats state (type 2). Null list: ArgumentNullException "Argument binaryDataList is NULL".
    explicit CClipboardState(Base::SmartPtr<ClipboardBinaryDataList> binaryDataList);
    // A files state (type 4). Null list: ArgumentNullException "Argument fileInfoList is NULL".
    explicit CClipboardState(Base::SmartPtr<ClipboardFileInfoList> fileInfoList);
    ~CClipboardState() override;

    ClipboardDataType get_Type() const { return m_type; }
    // The text (type 1); the empty string otherwise.
    Base::String get_Text() const { return m_text; }
    // The formats (type 2); null otherwise.
    Base::SmartPtr<ClipboardBinaryDataList> get_BinaryDataList() const { return m_binaryDataList; }
    // The files and folders (type 4); null otherwise.
    Base::SmartPtr<ClipboardFileInfoList> get_FileInfoList() const { return m_fileInfoList; }

    // The clipboard's Windows format number for a portable id: the id itself
    // below 0xFFFF0000, the clipboard's number for the registered name of
    // 0xFFFF0001 .. 0xFFFF000E (registered on every call), else 0.
    static uint32_t ToWin32Format(IClipboard* clipboard, uint32_t portableId);

    // The clipboard's content as a state: the dropped files (named in
    // Windows form) when any of them still exists, else every format of the
    // reading order that is present, else the text; null when the clipboard
    // cannot be opened, is null, or holds nothing usable. Never throws for
    // clipboard conditions.
    static Base::SmartPtr<CClipboardState> FromSystemClipboard(IClipboard* clipboard);
    // The same of a clipboard the caller has open (and closes).
    static Base::SmartPtr<CClipboardState> FromOpenClipboard(IClipboard* clipboard);

    // Empties the clipboard and puts this state on it (a files state given a
    // transfer: leaves it as it is and hands the files over); 1 on success, 0 when
    // the clipboard cannot be opened, a block cannot be made, or a portable id
    // has no Windows format (items put before it stay). Only text formats
    // (CF_TEXT, CF_OEMTEXT, CF_UNICODETEXT), the image formats (CF_DIB,
    // CF_DIBV5, CF_TIFF) and the registered portable ids are put; any other
    // Windows format number from the peer (handle-based formats, file
    // references, the peer's own registered numbers) is skipped. A files
    // state is handed to `transfer` when one is given, with `done` and
    // `progress` (its result does not change the answer); without one
    // nothing is put. A null text puts an empty text.
    int SetSystemClipboard(IClipboard* clipboard, Os::HWND owner,
                           Base::SmartPtr<IClipboardFileTransfer> transfer = nullptr,
                           Base::SmartPtr<Base::CCallback> done = nullptr,
                           Base::SmartPtr<Platform::IProgress> progress = nullptr) const;

    // 1 for a text state and for a formats state with an item of id 13, else 0.
    int HasText() const;
    // A text state: its text (null stays null). A formats state: its first
    // item of id 13 read as UTF-16LE up to the first NUL or the end of its
    // bytes (an item without bytes gives the null string). Else the empty string.
    Base::String GetText() const;

    // Writes the wire form; returns 1. Null s: ArgumentNullException "Argument s is NULL".
    int Serialize(Base::Stream* s) const;
    // Reads the wire form. Null for a type other than 1, 2 and 4, for a format
    // item whose bytes are not all there, and for a state whose size measure
    // would pass kMaxSerializedSize (nothing that large is allocated). A count
    // of 0 or less gives an empty list. Short read: IOException "ReadPrimitive
    // failed"; null s: ArgumentNullException "Argument s is NULL"; a file item
    // with an empty path: the file item constructor's exception.
    static Base::SmartPtr<CClipboardState> Deserialize(Base::Stream* s);

    // The size measure: text state 4 for a null or empty text, else
    // 2 x length + 6; formats state the sum of (byte count + 4); otherwise 0.
    uint64_t GetSerializedSize() const;

private:
    ClipboardDataType m_type;
    Base::SmartPtr<ClipboardBinaryDataList> m_binaryDataList;
    Base::String m_text;
    Base::SmartPtr<ClipboardFileInfoList> m_fileInfoList;
};

}  // namespace RemoteDisplay
