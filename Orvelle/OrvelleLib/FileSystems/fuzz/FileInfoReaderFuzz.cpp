// Feeds arbitrary bytes to the file-record reader. It must never crash, read
// out of bounds or allocate more than the input holds; a record it accepts
// must write back to a record that reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Base/Exception.h"
#include "Base/MemoryStream.h"
#include "OrvelleLib/FileSystems/FileInfo.h"

namespace {
void Check(bool condition) {
    if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Base::SmartPtr<Base::ByteArray> input = new Base::ByteArray(data, size);
    Base::SmartPtr<Base::MemoryStreamReadonly> in = new Base::MemoryStreamReadonly(input);
    Base::SmartPtr<OrvelleLib::CFileInfo> info;
    try {
        info = OrvelleLib::ReadFileInfo(in);
    } catch (Base::Exception* e) {
        delete e;
        return 0;
    }
    Check(info != nullptr);
    Check(!info->Name.IsNull());
    const int64_t used = in->get_Position();
    Base::SmartPtr<Base::MemoryStream> out = new Base::MemoryStream();
    OrvelleLib::WriteFileInfo(out, info);
    Base::SmartPtr<Base::ByteArray> written = out->ToArray();
    // A record whose name ends with its NUL writes back byte for byte. (The
    // name is taken up to its first NUL, and a count whose last unit is not
    // NUL still gives its units, so other records write back in another
    // length.) Whatever was accepted reads back to the same fields.
    if (static_cast<int64_t>(written->get_Length()) == used)
        Check(std::memcmp(written->get_Data(), data, static_cast<size_t>(used)) == 0);
    Base::SmartPtr<Base::MemoryStreamReadonly> again = new Base::MemoryStreamReadonly(written);
    Base::SmartPtr<OrvelleLib::CFileInfo> back = OrvelleLib::ReadFileInfo(again);
    Check(again->get_Position() == static_cast<int64_t>(written->get_Length()));
    Check(back->Name == info->Name);
    Check(back->Size == info->Size);
    Check(std::memcmp(&back->LastWriteTime, &info->LastWriteTime, 8) == 0);
    Check(std::memcmp(&back->LastAccessTime, &info->LastAccessTime, 8) == 0);
    Check(std::memcmp(&back->CreationTime, &info->CreationTime, 8) == 0);
    Check(back->Attributes == info->Attributes);
    return 0;
}
