// Feeds arbitrary bytes to the clipboard-record reader, as the other
// computer's clipboard arrives: through a seekable memory stream (as the
// remote calls read it) and through a stream that gives a few bytes at a
// time and cannot seek. Neither may crash, hang, read out of bounds or
// allocate more than the record's own limit; both must accept the same
// records. An accepted record:
// - is a text, formats or files record within the size limit, its formats'
//   bytes no more than the input held;
// - writes back to a form that reads again and writes the same bytes;
// - gives its text (GetText) no longer than the bytes it came from;
// - names files whose last name, when the clipboard file transfer takes it
//   (a plain name), joins the transfer's temporary folder as a name directly
//   in it, never above or beside it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "Base/Exception.h"
#include "Base/MemoryStream.h"
#include "OsLayer/Files/DriveMap.h"
#include "OsLayer/Files/Names.h"
#include "OsLayer/Files/Paths.h"
#include "OsLayer/Win32Values.h"
#include "Platform/FileSystem.h"
#include "Platform/Util.h"
#include "RemoteDisplay/Model/ClipboardState.h"

using namespace RemoteDisplay;
using Base::SmartPtr;
using Base::String;

#define CHECK(x)                                                                     \
    do {                                                                             \
        if (!(x)) {                                                                  \
            std::fprintf(stderr, "ClipboardStateFuzz: %s (line %d)\n", #x, __LINE__); \
            std::abort();                                                            \
        }                                                                            \
    } while (0)

namespace {

// Gives at most 3 bytes a read and cannot seek.
class TrickleStream : public Base::Stream {
public:
    TrickleStream(const uint8_t* data, size_t size) : m_Data(data), m_Size(size) {}
    int get_CanRead() const override { return 1; }
    int get_CanSeek() const override { return 0; }
    int get_CanWrite() const override { return 0; }
    int64_t get_Length() const override { return -1; }
    int64_t get_Position() const override { return static_cast<int64_t>(m_At); }
    using Base::Stream::Read;
    using Base::Stream::Write;
    int64_t Read(unsigned char* buffer, uint64_t offset, uint64_t count) override {
        const uint64_t n = std::min<uint64_t>({count, 3, m_Size - m_At});
        if (n > 0) std::memcpy(buffer + offset, m_Data + m_At, n);
        m_At += n;
        return static_cast<int64_t>(n);
    }
    void Write(const unsigned char*, uint64_t, uint64_t) override { std::abort(); }
    int64_t Seek(int64_t, Base::SeekOrigin) override { return -1; }
    void Close() override {}
    void Flush() override {}

private:
    const uint8_t* m_Data;
    size_t m_Size;
    uint64_t m_At = 0;
};

SmartPtr<CClipboardState> Read(Base::Stream* s) {
    try {
        return CClipboardState::Deserialize(s);
    } catch (Base::Exception* e) {
        delete e;
        return nullptr;
    }
}

std::vector<uint8_t> Written(const CClipboardState& state) {
    SmartPtr<Base::MemoryStream> out = new Base::MemoryStream();
    CHECK(state.Serialize(out.Get()) == 1);
    SmartPtr<Base::ByteArray> bytes = out->ToArray();
    if (bytes->get_Length() == 0) return {};
    return std::vector<uint8_t>(bytes->get_Data(), bytes->get_Data() + bytes->get_Length());
}

// The transfer's temporary folder, on a drive of its own.
struct TempBase {
    std::string root;
    Os::Fs::DriveMap drives;
    TempBase() {
        const char* tmp = std::getenv("TMPDIR");
        root = std::string(tmp && *tmp ? tmp : "/tmp") + "/hv-clipfuzz-XXXXXX";
        CHECK(::mkdtemp(root.data()) != nullptr);
        drives = Os::Fs::DriveMap({{u'C', root, Win32::DRIVE_FIXED}});
    }
    static TempBase& Get() {
        static TempBase* base = [] {
            TempBase* made = new TempBase();
            std::atexit([] { ::rmdir(Get().root.c_str()); });
            return made;
        }();
        return *base;
    }
};

void CheckFile(const CClipboardFileInfo& file) {
    const String path = file.get_FullPath();
    CHECK(!path.IsNull() && path.get_Length() > 0);
    // What the clipboard file transfer does with it.
    const String name = Platform::CUtil::GetStringAfterLastWack(path);
    if (!Os::Fs::IsSafePeerName(name.View())) return;
    const TempBase& base = TempBase::Get();
    const String local = Platform::CFileSystem::CombinePath(u"C:\\HV Clipboard", name);
    Os::Fs::ResolvedPath resolved;
    const Win32::DWORD e = Os::Fs::ResolveWindowsPath(base.drives, local.View(), resolved);
    if (e != 0) {
        CHECK(e == Win32::ERROR_INVALID_NAME || e == Win32::ERROR_ACCESS_DENIED);
        return;
    }
    CHECK(resolved.windows.components.size() == 2);
    CHECK(resolved.nativeParent == base.root + "/HV Clipboard");
    CHECK(!resolved.nativeName.empty() && resolved.nativeName != "." && resolved.nativeName != "..");
    CHECK(resolved.nativeName.find('/') == std::string::npos);
    CHECK(resolved.native == resolved.nativeParent + "/" + resolved.nativeName);
}

void CheckState(const CClipboardState& state, size_t inputSize) {
    const ClipboardDataType type = state.get_Type();
    CHECK(type == ClipboardDataType_Text || type == ClipboardDataType_Binary || type == ClipboardDataType_Files);
    CHECK(state.GetSerializedSize() <= kMaxSerializedSize);
    switch (type) {
        case ClipboardDataType_Text:
            CHECK(static_cast<size_t>(state.get_Text().get_Length()) * 2 <= inputSize);
            CHECK(state.HasText() == 1);
            break;
        case ClipboardDataType_Binary: {
            SmartPtr<ClipboardBinaryDataList> list = state.get_BinaryDataList();
            CHECK(list != nullptr);
            uint64_t total = 0;
            bool hasText = false;
            uint64_t firstTextLength = 0;
            for (int i = 0; i < list->get_Count(); ++i) {
                const SmartPtr<CClipboardBinaryData>& item = list->get_Item(i);
                CHECK(item != nullptr && item->get_BinaryData() != nullptr);
                const uint64_t length = item->get_BinaryData()->get_Length();
                CHECK(length == 0 || item->get_BinaryData()->get_Data() != nullptr);
                total += length;
                if (item->get_FormatId() == Win32::CF_UNICODETEXT && !hasText) {
                    hasText = true;
                    firstTextLength = length;
                }
            }
            CHECK(total <= inputSize);
            CHECK(state.HasText() == (hasText ? 1 : 0));
            const String text = state.GetText();
            if (hasText) {
                CHECK(static_cast<uint64_t>(text.get_Length()) * 2 <= firstTextLength);
                CHECK(text.View().find(u'\0') == std::u16string_view::npos);
            }
            break;
        }
        case ClipboardDataType_Files: {
            SmartPtr<ClipboardFileInfoList> list = state.get_FileInfoList();
            CHECK(list != nullptr);
            CHECK(static_cast<uint64_t>(list->get_Count()) * 16 <= inputSize);
            for (int i = 0; i < list->get_Count(); ++i) {
                const SmartPtr<CClipboardFileInfo>& file = list->get_Item(i);
                CHECK(file != nullptr);
                CheckFile(*file);
            }
            CHECK(state.HasText() == 0);
            break;
        }
    }
    // Written back, read again and written again: the same bytes.
    const std::vector<uint8_t> once = Written(state);
    SmartPtr<Base::MemoryStreamReadonly> again =
        new Base::MemoryStreamReadonly(new Base::ByteArray(once.data(), once.size()));
    SmartPtr<CClipboardState> second = Read(again.Get());
    CHECK(second != nullptr && second->get_Type() == type);
    CHECK(again->get_Position() == again->get_Length());
    CHECK(Written(*second) == once);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SmartPtr<Base::MemoryStreamReadonly> in = new Base::MemoryStreamReadonly(new Base::ByteArray(data, size));
    SmartPtr<CClipboardState> state = Read(in.Get());
    if (state) {
        CHECK(in->get_Position() <= static_cast<int64_t>(size));
        CheckState(*state, size);
    }
    SmartPtr<TrickleStream> trickle = new TrickleStream(data, size);
    SmartPtr<CClipboardState> trickled = Read(trickle.Get());
    CHECK((state != nullptr) == (trickled != nullptr));
    if (state) {
        CHECK(trickle->get_Position() == in->get_Position());
        CHECK(Written(*trickled) == Written(*state));
    }
    return 0;
}
