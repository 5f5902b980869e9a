// Feeds arbitrary bytes to the readers of the remote file-system replies and
// requests (the first byte picks the reader: every request and reply form
// of the 22 procedures). They must never crash, read
// out of bounds or allocate more than the input holds; a block they accept
// must encode to a block that reads back to the same encoding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Base/Exception.h"
#include "OrvelleLib/FileSystems/RemoteFileSystemProtocol.h"

namespace {

using Base::ByteArray;
using Base::SmartPtr;
using namespace OrvelleLib::RemoteFs;

// Aborts instead of throwing: the fuzzer sees an abort as a crash, while a Base::Exception would
// be caught below as ordinary refused input.
void Check(bool condition) {
    if (!condition) std::abort();
}

// The lengths are compared first, so memcmp stays within both blocks; empty blocks skip it, as
// their data pointer may be null.
bool Same(ByteArray* a, ByteArray* b) {
    return a->get_Length() == b->get_Length() &&
           (a->get_Length() == 0 || std::memcmp(a->get_Data(), b->get_Data(), a->get_Length()) == 0);
}

// Decodes, encodes, decodes the encoding and encodes again: both encodings
// must be equal.
template <class Decode, class Encode>
void RoundTrip(ByteArray* input, Decode decode, Encode encode) {
    // The input itself is not compared, because a reader may accept a block that its writer would
    // form differently. From the first encoding on, the bytes have to stay the same.
    SmartPtr<ByteArray> first = encode(decode(input));
    SmartPtr<ByteArray> second = encode(decode(first));
    Check(Same(first, second));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first byte is the selector, so an empty input has nothing to pick a reader with.
    if (size == 0) return 0;
    // A one-byte input is still used: its reader gets an empty block.
    SmartPtr<ByteArray> input = new ByteArray(data + 1, size - 1);
    try {
        // Selector 24 picks case 0 again. The values 11 and 23 have no case of their own and fall
        // to the default.
        switch (data[0] % 24) {
            case 0: RoundTrip(input, DecodeFileSystemInfoReply, EncodeFileSystemInfoReply); break;
            case 1: RoundTrip(input, DecodeDriveRootsReply, EncodeDriveRootsReply); break;
            case 2: RoundTrip(input, DecodeDrivesReply, EncodeDrivesReply); break;
            case 3: RoundTrip(input, DecodeVolumeReply, EncodeVolumeReply); break;
            case 4: RoundTrip(input, DecodeFileInfoReply, EncodeFileInfoReply); break;
            case 5: RoundTrip(input, DecodeFileInfoListReply, EncodeFileInfoListReply); break;
            case 6:
                // The lambdas give RoundTrip plain callables, since Encode is a member that needs
                // its object.
                RoundTrip(input, [](ByteArray* b) { return CreateFileRequest::Decode(b); },
                          [](const CreateFileRequest& q) { return q.Encode(); });
                break;
            case 7:
                RoundTrip(input, [](ByteArray* b) { return RenameFileRequest::Decode(b); },
                          [](const RenameFileRequest& q) { return q.Encode(); });
                break;
            case 8:
                RoundTrip(input, [](ByteArray* b) { return SetFileTimeRequest::Decode(b); },
                          [](const SetFileTimeRequest& q) { return q.Encode(); });
                break;
            // This reply comes back through output pointers and a bool, so it does not fit
            // RoundTrip. The check demands that the 4-byte result and the n data bytes make up the
            // whole block: 10 bytes give n = 6.
            case 9: {
                int32_t result = 0;
                const unsigned char* bytes = nullptr;
                uint64_t n = 0;
                if (DecodeReadFileReply(input, &result, &bytes, &n)) Check(n + 4 == input->get_Length());
                break;
            }
            // The same length rule with an 8-byte handle in front: a block of 11 bytes has to give
            // n = 3.
            case 10: {
                uint64_t h = 0;
                const unsigned char* bytes = nullptr;
                uint32_t n = 0;
                if (DecodeWriteFileRequest(input, &h, &bytes, &n)) Check(n + 8u == input->get_Length());
                break;
            }
            case 12:
                RoundTrip(input, [](ByteArray* b) { return ReadFileRequest::Decode(b); },
                          [](const ReadFileRequest& q) { return q.Encode(); });
                break;
            case 13:
                RoundTrip(input, [](ByteArray* b) { return SetFilePointerRequest::Decode(b); },
                          [](const SetFilePointerRequest& q) { return q.Encode(); });
                break;
            case 14:
                RoundTrip(input, [](ByteArray* b) { return SetFileAttributesRequest::Decode(b); },
                          [](const SetFileAttributesRequest& q) { return q.Encode(); });
                break;
            case 15: RoundTrip(input, DecodeHandleRequest, EncodeHandleRequest); break;
            case 16: RoundTrip(input, DecodeHandleReply, EncodeHandleReply); break;
            case 17:
                RoundTrip(input, [](ByteArray* b) { return DecodeStringReply(b); },
                          [](const Base::String& s) { return EncodeStringReply(s); });
                break;
            case 18: RoundTrip(input, DecodeResultReply, EncodeResultReply); break;
            case 19: RoundTrip(input, DecodeU32Reply, EncodeU32Reply); break;
            case 20:
                RoundTrip(input, [](ByteArray* b) { return WriteFileReply::Decode(b); },
                          [](const WriteFileReply& r) { return r.Encode(); });
                break;
            case 21:
                RoundTrip(input, [](ByteArray* b) { return SetFilePointerReply::Decode(b); },
                          [](const SetFilePointerReply& r) { return r.Encode(); });
                break;
            case 22: {
                // A write request that reads is written again to the same bytes.
                uint64_t h = 0;
                const unsigned char* bytes = nullptr;
                uint32_t n = 0;
                // Stricter than RoundTrip: the new encoding is compared with the input itself, so
                // an accepted write request has exactly one binary form.
                if (DecodeWriteFileRequest(input, &h, &bytes, &n)) {
                    SmartPtr<ByteArray> again = EncodeWriteFileRequest(h, bytes, n);
                    Check(Same(again, input));
                }
                break;
            }
            // The path request is the form tested here; the string is passed to its encoder as a
            // character pointer.
            default:
                RoundTrip(input, [](ByteArray* b) { return DecodePathRequest(b); },
                          [](const Base::String& s) { return EncodePathRequest(s.c_str()); });
                break;
        }
    } catch (Base::Exception* e) {
        // Exceptions are thrown as pointers, so whoever catches one has to delete it; otherwise
        // each refused input would leak. A refusal is a normal result and the run goes on.
        delete e;
    }
    return 0;
}
