/*
 * Converts between the system clipboard, an in-memory state and the byte form sent to a peer.
 * Reading prefers dropped files, then the formats of the reading order, then plain text, and the
 * first source that yields something decides the state's type. Writing goes the other way: text
 * and format blocks are put directly, while files are handed to a transfer that fills the
 * clipboard later. Serialize and Deserialize must stay field-for-field mirrors, and the type
 * chosen by the constructor tells the other methods which member holds the content.
 */
#include "RemoteDisplay/Model/ClipboardState.h"

#include <cstring>
#include <string>
#include <vector>

#include "Base/Exception.h"
#include "Base/StreamUtil.h"
#include "OsLayer/Files/DriveMap.h"
#include "OsLayer/Files/Files.h"
#include "OsLayer/Files/Paths.h"
#include "OsLayer/Win32Values.h"
#include "RemoteDisplay/Model/Clipboard.h"

namespace RemoteDisplay {

using Base::ByteArray;
using Base::SmartPtr;
using Base::String;

// The position is part of the protocol: ToWin32Format indexes this table with id minus
// kPortableFormatPng, so 0xFFFF0004 gives index 3, "HTML Format". Reordering or inserting entries
// would change what an id means to a peer.
const char16_t* const kPortableFormatNames[14] = {
    u"PNG",       u"GIF", u"JFIF", u"HTML Format", u"Rich Text Format", u"Biff5",
    u"Biff8",     u"Biff12", u"XML Spreadsheet", u"Csv", u"Encapsulated PostScript",
    u"Portable Document Format", u"ADOBE AI3", u"Scalable Vector Graphics",
};

// This order also becomes the item order of the resulting state, and so the order in which the
// receiving side puts the formats. Ids missing here, such as Csv or Svg, are not read locally but
// are still put when a peer sends them.
const uint32_t kClipboardReadingOrder[9] = {
    Win32::CF_UNICODETEXT, Win32::CF_DIBV5, Win32::CF_DIB, kPortableFormatPng, kPortableFormatGif,
    kPortableFormatJfif,   kPortableFormatHtml, kPortableFormatRtf, kPortableFormatXmlSpreadsheet,
};

// ---- Items --------------------------------------------------------------------------

CClipboardBinaryData::CClipboardBinaryData(uint32_t formatId, SmartPtr<ByteArray> binaryData)
    : m_formatId(formatId), m_binaryData(binaryData) {
    // Refusing null here lets Serialize, GetSerializedSize and SetSystemClipboard use an item's
    // bytes without a null test. An array of length 0 is accepted.
    if (!m_binaryData) HV_THROW(new Base::ArgumentNullException(u"Argument binaryData is NULL"));
}

CClipboardBinaryData::~CClipboardBinaryData() = default;

CClipboardFileInfo::CClipboardFileInfo(String fullPath, int32_t isDirectory, uint64_t size)
    : m_fullPath(fullPath), m_isDirectory(isDirectory), m_size(size) {
    // Deserialize passes paths from the stream straight to this constructor, so an empty path on
    // the wire surfaces as this exception and not as a null state.
    if (m_fullPath.IsNull() || m_fullPath.get_Length() == 0)
        HV_THROW(new Base::ArgumentNullException(u"Argument fullPath is NULL or empty"));
}

CClipboardFileInfo::~CClipboardFileInfo() = default;

// ---- State --------------------------------------------------------------------------

CClipboardState::CClipboardState(String text) : m_type(ClipboardDataType_Text), m_text(text) {}

CClipboardState::CClipboardState(SmartPtr<ClipboardBinaryDataList> binaryDataList)
    : m_type(ClipboardDataType_Binary), m_binaryDataList(binaryDataList) {
    // The methods that switch on m_type use the matching list without testing it, so a state of
    // this type must not come into being without its list.
    if (!m_binaryDataList) HV_THROW(new Base::ArgumentNullException(u"Argument binaryDataList is NULL"));
}

CClipboardState::CClipboardState(SmartPtr<ClipboardFileInfoList> fileInfoList)
    : m_type(ClipboardDataType_Files), m_fileInfoList(fileInfoList) {
    if (!m_fileInfoList) HV_THROW(new Base::ArgumentNullException(u"Argument fileInfoList is NULL"));
}

CClipboardState::~CClipboardState() = default;

// Ids below kPortableFormatNone pass through unchanged, so CF_UNICODETEXT (13) stays 13 and no
// clipboard is needed for them. A registered id does need one, and 0 is the answer for failure;
// callers must test for it before using the number.
uint32_t CClipboardState::ToWin32Format(IClipboard* clipboard, uint32_t portableId) {
    if (portableId < kPortableFormatNone) return portableId;
    if (portableId >= kPortableFormatPng && portableId <= kPortableFormatSvg) {
        if (!clipboard) return 0;
        return clipboard->RegisterFormat(kPortableFormatNames[portableId - kPortableFormatPng]);
    }
    return 0;
}

namespace {

// The text of a UTF-16LE block up to its first NUL or its end.
String TextOfBlock(const unsigned char* data, uint64_t length) {
    // An odd trailing byte is dropped: a block of 5 bytes yields 2 units.
    uint64_t units = length / 2;
    std::u16string text;
    text.reserve(static_cast<size_t>(units));
    for (uint64_t i = 0; i < units; ++i) {
        // The units are put together from bytes, low byte first, so neither the alignment of the
        // block nor the byte order of the machine matters. The bytes AC 20 become 0x20AC.
        char16_t c = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
        if (c == 0) break;
        text.push_back(c);
    }
    return String(std::u16string_view(text));
}

// The Windows formats a peer may put on this clipboard under their own
// number: text and the byte-block image formats. Handle-based formats
// (bitmaps, palettes, metafiles), file references (CF_HDROP) and registered
// numbers, which mean something else on every computer, are not.
bool IsPortableStandardFormat(uint32_t format) {
    switch (format) {
        case Win32::CF_TEXT:
        case Win32::CF_OEMTEXT:
        case Win32::CF_UNICODETEXT:
        case Win32::CF_DIB:
        case Win32::CF_DIBV5:
        case Win32::CF_TIFF:
            return true;
        default:
            return false;
    }
}

// The total size of the regular files in a folder's tree (symlinks are not
// followed); false when a folder of the tree cannot be listed.
bool FolderTreeSize(const Os::Fs::DriveMap& drives, const std::u16string& folder, uint64_t& total, int depth) {
    // The starting folder has depth 0, so folders down to depth 256 are listed. Going deeper fails
    // the whole measurement, which bounds the recursion.
    if (depth > 256) return false;
    std::vector<Os::Fs::FindData> entries;
    if (!Os::Fs::ListFolder(drives, folder.c_str(), entries)) return false;
    for (const Os::Fs::FindData& e : entries) {
        // Skipping links keeps the walk inside the tree and out of cycles made by a link to a
        // parent folder.
        if (e.attributes & Win32::FILE_ATTRIBUTE_REPARSE_POINT) continue;
        std::u16string child = folder;
        // A drive root already ends in a backslash, as in C:\, while other folders usually do not;
        // the test avoids a doubled separator.
        if (child.empty() || child.back() != u'\\') child.push_back(u'\\');
        child += e.name;
        if (e.attributes & Win32::FILE_ATTRIBUTE_DIRECTORY) {
            // A failure below ends the walk at once. The total then holds a partial sum, so it may
            // be used only when the result is true.
            if (!FolderTreeSize(drives, child, total, depth + 1)) return false;
        } else {
            total += e.size;
        }
    }
    return true;
}

// The dropped files that still exist, named in Windows form.
SmartPtr<ClipboardFileInfoList> ReadDroppedFiles(IClipboard* clipboard) {
    std::vector<std::string> paths;
    // A null result, here and at the end, tells ReadSystemClipboard to go on with the other
    // formats.
    if (!clipboard->IsFormatAvailable(Win32::CF_HDROP) || !clipboard->GetDroppedFiles(paths)) return nullptr;
    std::shared_ptr<const Os::Fs::DriveMap> drives = Os::Fs::DriveMap::Current();
    if (!drives) return nullptr;
    SmartPtr<ClipboardFileInfoList> list = new ClipboardFileInfoList();
    for (const std::string& native : paths) {
        if (native.empty()) continue;
        std::u16string windows;
        if (Os::Fs::NativeToWindowsPath(*drives, native, windows) != 0 || windows.empty()) continue;
        // The prefixed form serves the lookups only. The list records the plain path, so the
        // prefix does not travel to the peer.
        std::u16string longPath = u"\\\\?\\" + windows;
        Os::Fs::FindData data;
        if (!Os::Fs::GetFindData(*drives, longPath.c_str(), data)) continue;
        // A dropped link is left out altogether, in line with FolderTreeSize, which does not
        // follow links either.
        if (data.attributes & Win32::FILE_ATTRIBUTE_REPARSE_POINT) continue;
        if (data.attributes & Win32::FILE_ATTRIBUTE_DIRECTORY) {
            uint64_t total = 0;
            // A folder that cannot be measured completely is left out, because a partial total
            // would be reported as its size. The other dropped items are still taken.
            if (!FolderTreeSize(*drives, longPath, total, 0)) continue;
            list->Add(new CClipboardFileInfo(String(std::u16string_view(windows)), 1, total));
        } else {
            list->Add(new CClipboardFileInfo(String(std::u16string_view(windows)), 0, data.size));
        }
    }
    // An empty list would make a files state without files and hide usable formats, so it is
    // turned into null.
    return list->get_Count() > 0 ? list : nullptr;
}

SmartPtr<CClipboardState> ReadSystemClipboard(IClipboard* clipboard) {
    if (SmartPtr<ClipboardFileInfoList> files = ReadDroppedFiles(clipboard)) return new CClipboardState(files);

    SmartPtr<ClipboardBinaryDataList> formats = new ClipboardBinaryDataList();
    for (uint32_t id : kClipboardReadingOrder) {
        // For the registered ids this asks the clipboard for its own number on each read. The
        // result is used for the lookup only.
        uint32_t format = CClipboardState::ToWin32Format(clipboard, id);
        if (format == 0 || !clipboard->IsFormatAvailable(format)) continue;
        SmartPtr<ByteArray> block = clipboard->GetData(format);
        if (!block || block->get_Length() == 0 || !block->get_Data()) continue;
        // The state gets its own copy of the bytes, so it does not depend on the clipboard's block
        // after the clipboard is closed.
        SmartPtr<ByteArray> copy = new ByteArray(block->get_Data(), block->get_Length());
        if (!copy->get_Data()) continue;
        // The portable id is stored, not the local format number, because a registered number has
        // meaning only on the computer that assigned it.
        formats->Add(new CClipboardBinaryData(id, copy));
    }
    if (formats->get_Count() > 0) return new CClipboardState(formats);

    // Reached when the loop took nothing. A text block of length 0 is passed over there, but if it
    // has a data pointer it becomes an empty text state here.
    if (clipboard->IsFormatAvailable(Win32::CF_UNICODETEXT)) {
        SmartPtr<ByteArray> block = clipboard->GetData(Win32::CF_UNICODETEXT);
        if (block && block->get_Data()) return new CClipboardState(TextOfBlock(block->get_Data(), block->get_Length()));
    }
    return nullptr;
}

}  // namespace

SmartPtr<CClipboardState> CClipboardState::FromSystemClipboard(IClipboard* clipboard) {
    if (!clipboard || !clipboard->Open(0)) return nullptr;
    // The read is done by a function that turns Base exceptions and failed allocations into null,
    // so that Close is still reached after them. Opening the clipboard without closing it would
    // block other programs.
    SmartPtr<CClipboardState> result = FromOpenClipboard(clipboard);
    clipboard->Close();
    return result;
}

SmartPtr<CClipboardState> CClipboardState::FromOpenClipboard(IClipboard* clipboard) {
    if (!clipboard) return nullptr;
    try {
        return ReadSystemClipboard(clipboard);
    } catch (Base::Exception* e) {
        // Base exceptions are thrown as pointers made with new, so the handler that swallows one
        // must also delete it.
        delete e;
    } catch (const std::bad_alloc&) {
    }
    return nullptr;
}

int CClipboardState::SetSystemClipboard(IClipboard* clipboard, Os::HWND owner,
                                        SmartPtr<IClipboardFileTransfer> transfer, SmartPtr<Base::CCallback> done,
                                        SmartPtr<Platform::IProgress> progress) const {
    // From here on the clipboard is open, and each return below closes it first.
    if (!clipboard || !clipboard->Open(owner)) return 0;
    // Files are put by their transfer once the copies are there: until then
    // (and when the copy fails) the clipboard keeps what it held.
    if (!(m_type == ClipboardDataType_Files && transfer)) clipboard->Empty();
    switch (m_type) {
        case ClipboardDataType_Text: {
            // A null text puts the empty text.
            int length = m_text.get_Length();
            // Two bytes per unit plus two for the terminating NUL: "Hi" takes 2 * 2 + 2 = 6 bytes.
            SmartPtr<ByteArray> block = new ByteArray(static_cast<uint64_t>(length) * 2 + 2);
            if (!block->get_Data()) {
                clipboard->Close();
                return 0;
            }
            const char16_t* units = static_cast<const char16_t*>(m_text);
            unsigned char* out = block->get_Data();
            for (int i = 0; i < length; ++i) {
                // Low byte first, the order TextOfBlock reads: 0x20AC is stored as AC 20.
                out[2 * i] = static_cast<unsigned char>(units[i] & 0xFF);
                out[2 * i + 1] = static_cast<unsigned char>(units[i] >> 8);
            }
            out[2 * length] = 0;
            out[2 * length + 1] = 0;
            clipboard->SetData(Win32::CF_UNICODETEXT, block);
            break;
        }
        case ClipboardDataType_Binary: {
            for (int i = 0; i < m_binaryDataList->get_Count(); ++i) {
                const SmartPtr<CClipboardBinaryData>& item = m_binaryDataList->get_Item(i);
                if (!item) continue;
                uint32_t id = item->get_FormatId();
                uint32_t format = ToWin32Format(clipboard, id);
                // Id 0, the reserved 0xFFFF0000 and ids past kPortableFormatSvg end here, as does
                // a failed registration. This ends the whole call, unlike the filter below, which
                // passes over one item.
                if (format == 0) {
                    clipboard->Close();
                    return 0;
                }
                // The test looks at the peer's id, not at the local number. Ids from
                // kPortableFormatNone up were already translated by name, so only raw Windows
                // numbers are filtered; CF_BITMAP (2), for example, is skipped and the loop goes
                // on.
                if (id < kPortableFormatNone && !IsPortableStandardFormat(id)) continue;
                SmartPtr<ByteArray> bytes = item->get_BinaryData();
                // The clipboard is given a separate block, so the state's bytes stay unshared and
                // the same state can be put again.
                SmartPtr<ByteArray> block = new ByteArray(bytes->get_Length());
                // An item of length 0 is put as an empty block; a missing data pointer counts as a
                // failure only when there are bytes to copy.
                if (bytes->get_Length() > 0) {
                    if (!block->get_Data() || !bytes->get_Data()) {
                        clipboard->Close();
                        return 0;
                    }
                    std::memcpy(block->get_Data(), bytes->get_Data(), bytes->get_Length());
                }
                clipboard->SetData(format, block);
            }
            break;
        }
        case ClipboardDataType_Files:
            if (transfer) {
                // The transfer copies the files and puts the local copies on
                // the clipboard itself; the clipboard must not stay open.
                clipboard->Close();
                transfer->CopyFilesFromRemote(m_fileInfoList, owner, done, progress);
                return 1;
            }
            // Without a transfer the clipboard has already been emptied above, and the answer is
            // still 1.
            break;
        default:
            break;
    }
    clipboard->Close();
    return 1;
}

// The answer depends on type and id alone. A null text or an item without bytes still counts as
// text, so GetText may return a null or empty string after a 1.
int CClipboardState::HasText() const {
    if (m_type == ClipboardDataType_Text) return 1;
    if (m_type == ClipboardDataType_Binary) {
        for (int i = 0; i < m_binaryDataList->get_Count(); ++i) {
            const SmartPtr<CClipboardBinaryData>& item = m_binaryDataList->get_Item(i);
            if (item && item->get_FormatId() == Win32::CF_UNICODETEXT) return 1;
        }
    }
    return 0;
}

String CClipboardState::GetText() const {
    if (m_type == ClipboardDataType_Text) return m_text;
    if (m_type == ClipboardDataType_Binary) {
        for (int i = 0; i < m_binaryDataList->get_Count(); ++i) {
            const SmartPtr<CClipboardBinaryData>& item = m_binaryDataList->get_Item(i);
            if (!item || item->get_FormatId() != Win32::CF_UNICODETEXT) continue;
            SmartPtr<ByteArray> bytes = item->get_BinaryData();
            // The first matching item decides: if it has no bytes the search ends here, and a
            // later item with the same id is not consulted.
            if (!bytes || bytes->get_Length() == 0 || !bytes->get_Data()) return String(nullptr);
            return TextOfBlock(bytes->get_Data(), bytes->get_Length());
        }
    }
    return String();
}

// The order and width of the writes are the wire format, so a change here needs the same change in
// Deserialize and in the peer. The size limit is not applied here; the sender compares
// GetSerializedSize beforehand.
int CClipboardState::Serialize(Base::Stream* s) const {
    if (!s) HV_THROW(new Base::ArgumentNullException(u"Argument s is NULL"));
    Base::WritePrimitive(s, static_cast<uint32_t>(m_type));
    switch (m_type) {
        case ClipboardDataType_Text:
            Base::WritePrimitive(s, m_text);
            break;
        case ClipboardDataType_Binary: {
            int32_t count = m_binaryDataList->get_Count();
            Base::WritePrimitive(s, count);
            for (int i = 0; i < count; ++i) {
                const SmartPtr<CClipboardBinaryData>& item = m_binaryDataList->get_Item(i);
                Base::WritePrimitive(s, item->get_FormatId());
                // Writes the byte count ahead of the bytes; Deserialize reads that count by hand
                // so that it can check it before allocating.
                item->get_BinaryData()->Serialize(s);
            }
            break;
        }
        case ClipboardDataType_Files: {
            int32_t count = m_fileInfoList->get_Count();
            Base::WritePrimitive(s, count);
            for (int i = 0; i < count; ++i) {
                const SmartPtr<CClipboardFileInfo>& item = m_fileInfoList->get_Item(i);
                Base::WritePrimitive(s, item->get_FullPath());
                Base::WritePrimitive(s, item->get_IsDirectory());
                Base::WritePrimitive(s, item->get_Size());
            }
            break;
        }
        default:
            break;
    }
    return 1;
}

namespace {

// Reads up to `count` bytes; whether all of them arrived.
bool ReadFully(Base::Stream* s, unsigned char* out, uint64_t count) {
    uint64_t done = 0;
    while (done < count) {
        int64_t n = s->Read(out, done, count - done);
        if (n <= 0) return false;
        done += static_cast<uint64_t>(n);
    }
    return true;
}

}  // namespace

SmartPtr<CClipboardState> CClipboardState::Deserialize(Base::Stream* s) {
    if (!s) HV_THROW(new Base::ArgumentNullException(u"Argument s is NULL"));
    uint32_t type = 0;
    Base::ReadPrimitive(s, type);
    switch (type) {
        case ClipboardDataType_Text: {
            // The text's byte count is looked at before the text is read: a
            // text whose measure (count + 4) passes the limit is refused.
            if (s->get_CanSeek()) {
                uint32_t byteCount = 0;
                Base::ReadPrimitive(s, byteCount);
                // The sum is made in 64 bits, since 0xFFFFFFFF + 4 would wrap to 3 in 32 bits. A
                // byte count of 52428796 just reaches the limit and passes; 52428797 is refused.
                if (static_cast<uint64_t>(byteCount) + 4 > kMaxSerializedSize) return nullptr;
                // Steps back over the four count bytes, because reading the String consumes its
                // count again.
                s->Seek(-4, Base::SeekOrigin::Current);
            }
            String text;
            Base::ReadPrimitive(s, text);
            return new CClipboardState(text);
        }
        case ClipboardDataType_Binary: {
            int32_t count = 0;
            Base::ReadPrimitive(s, count);
            SmartPtr<ClipboardBinaryDataList> list = new ClipboardBinaryDataList();
            // The measure runs over the whole list, so two items of 30 MiB are refused at the
            // second. The 4 added per item also bounds the number of empty items.
            uint64_t measure = 0;
            for (int32_t i = 0; i < count; ++i) {
                uint32_t id = 0;
                uint32_t byteCount = 0;
                Base::ReadPrimitive(s, id);
                Base::ReadPrimitive(s, byteCount);
                measure += static_cast<uint64_t>(byteCount) + 4;
                if (measure > kMaxSerializedSize) return nullptr;
                // A negative value skips this test, and a short stream is then noticed by
                // ReadFully. Otherwise a count larger than what is left is refused before memory
                // is taken for it.
                int64_t left = Base::RemainingBytes(s);
                if (left >= 0 && static_cast<uint64_t>(left) < byteCount) return nullptr;
                SmartPtr<ByteArray> bytes = new ByteArray(byteCount);
                if (byteCount > 0 && (!bytes->get_Data() || !ReadFully(s, bytes->get_Data(), byteCount)))
                    return nullptr;
                list->Add(new CClipboardBinaryData(id, bytes));
            }
            return new CClipboardState(list);
        }
        case ClipboardDataType_Files: {
            int32_t count = 0;
            Base::ReadPrimitive(s, count);
            SmartPtr<ClipboardFileInfoList> list = new ClipboardFileInfoList();
            for (int32_t i = 0; i < count; ++i) {
                String path;
                int32_t isDirectory = 0;
                uint64_t size = 0;
                Base::ReadPrimitive(s, path);
                Base::ReadPrimitive(s, isDirectory);
                Base::ReadPrimitive(s, size);
                // The values are kept as received; only the path is checked, by the item's
                // constructor.
                list->Add(new CClipboardFileInfo(path, isDirectory, size));
            }
            return new CClipboardState(list);
        }
        default:
            return nullptr;
    }
}

// Uses the same measure as Deserialize, so both ends agree on what fits. "Hi" gives 2 * 2 + 6 =
// 10: its byte count of 6 plus 4. For formats it is less than the wire size: one item of 100 bytes
// measures 104 but takes 116 bytes with type, item count and id.
uint64_t CClipboardState::GetSerializedSize() const {
    switch (m_type) {
        case ClipboardDataType_Text:
            if (m_text.IsNull() || m_text.get_Length() == 0) return 4;
            return 2 * static_cast<uint64_t>(m_text.get_Length()) + 6;
        case ClipboardDataType_Binary: {
            uint64_t total = 0;
            for (int i = 0; i < m_binaryDataList->get_Count(); ++i) {
                const SmartPtr<CClipboardBinaryData>& item = m_binaryDataList->get_Item(i);
                if (item) total += item->get_BinaryData()->get_Length() + 4;
            }
            return total;
        }
        // A files state measures 0, whatever the number of its entries.
        default:
            return 0;
    }
}

}  // namespace RemoteDisplay
