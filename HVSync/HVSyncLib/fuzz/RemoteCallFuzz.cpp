// Feeds arbitrary bytes to the application's own remote-call readers (the
// first byte picks one): a request to each procedure the core serves (with
// no core installed, so that only the request is read), a reply to each of
// the core's client calls, the OBS plug-in's 16-byte request, and a 72-byte
// message header as the plug-in reads it. None may crash, hang or read out of
// bounds; a request a procedure takes gets the reply its layout gives, which
// the client's reader reads back; a header the server would write reads back
// byte for byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Base/ByteArray.h"
#include "Base/Exception.h"
#include "Base/MemoryStream.h"
#include "Base/StreamUtil.h"
#include "HVSyncLib/CoreUiState.h"
#include "HVSyncLib/ObsPluginServer.h"
#include "HVSyncLib/RemoteCallWire.h"
#include "TransportsEx/Engine/CommunicationChannel.h"

using Base::SmartPtr;
using HVSyncLib::CCoreUiState;
using HVSyncLib::CHalvernShareFrameHeader;
using HVSyncLib::CObsPluginServer;
using HVSyncLib::ObsClientRequest;
namespace Wire = HVSyncLib::RemoteCallWire;

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

SmartPtr<Base::ByteArray> Bytes(const uint8_t* data, size_t size) { return new Base::ByteArray(data, size); }

std::vector<uint8_t> Of(const SmartPtr<Base::ByteArray>& a) {
    if (!a || a->get_Length() == 0) return {};
    return std::vector<uint8_t>(a->get_Data(), a->get_Data() + a->get_Length());
}

// One procedure with the request: its reply, or nothing when the request
// is too short (the reader throws; the dispatcher answers empty then).
bool Serve(Transports::CChannelCallback& procedure, const uint8_t* data, size_t size,
           SmartPtr<Base::ByteArray>& reply) {
    Transports::CCallbackParams params(Bytes(data, size), Wire::EmptyArray());
    try {
        procedure.Invoke(params);
    } catch (Base::Exception* e) {
        delete e;
        return false;
    }
    reply = params.m_Output;
    return true;
}

// The procedures that read their request (or answer whatever it is).
void Requests(uint8_t which, const uint8_t* data, size_t size) {
    SmartPtr<Base::ByteArray> reply;
    switch (which % 6) {
        case 0: {  // "UI_TransferInProgress" (i32 idle, u32 flags) -> i32 1
            CCoreUiState::CTransferInProgressCallback procedure(nullptr);
            const bool taken = Serve(procedure, data, size, reply);
            Check(taken == (size >= 8));
            int32_t one = 0;
            if (taken) Check(Wire::Decode(reply, one) && one == 1 && reply->get_Length() == 4);
            break;
        }
        case 1: {  // "UI_AdjustSystemSettings" (i32 adjust) -> i32 (0: no core adjusts here)
            CCoreUiState::CAdjustSystemSettingsCallback procedure;
            const bool taken = Serve(procedure, data, size, reply);
            Check(taken == (size >= 4));
            int32_t result = -1;
            if (taken) Check(Wire::Decode(reply, result) && result == 0 && reply->get_Length() == 4);
            break;
        }
        case 2: {  // "TEST_Echo" (any) -> the same bytes
            CCoreUiState::CEchoCallback procedure;
            Check(Serve(procedure, data, size, reply));
            Check(Of(reply) == std::vector<uint8_t>(data, data + size));
            break;
        }
        case 3: {  // "UI_GetConnectionID" (any) -> 16 bytes
            CCoreUiState::CGetConnectionIDCallback procedure;
            Check(Serve(procedure, data, size, reply));
            Win32::GUID id{};
            Check(reply && reply->get_Length() == sizeof(id) && Wire::Decode(reply, id));
            break;
        }
        case 4: {  // "UI_VersionCheck" (any) -> u32 64
            CCoreUiState::CVersionCheckCallback procedure;
            Check(Serve(procedure, data, size, reply));
            uint32_t version = 0;
            Check(Wire::Decode(reply, version) && version == CCoreUiState::ProtocolVersion && reply->get_Length() == 4);
            break;
        }
        default: {  // "UI_RemoteCancel" and "TEST_Receive" (any) -> empty
            CCoreUiState::CRemoteCancelCallback cancel(nullptr);
            Check(Serve(cancel, data, size, reply) && Of(reply).empty());
            CCoreUiState::CTestReceiveCallback receive;
            Check(Serve(receive, data, size, reply) && Of(reply).empty());
            break;
        }
    }
}

// A value read from the front of a reply: present exactly when the reply
// holds its bytes, and those bytes are the value's.
template <class T>
void ReplyOf(const uint8_t* data, size_t size) {
    T value{};
    const bool read = Wire::Decode(Bytes(data, size), value);
    Check(read == (size >= sizeof(T)));
    if (read)
        Check(std::memcmp(&value, data, sizeof(T)) == 0 &&
              Of(Wire::Encode(value)) == std::vector<uint8_t>(data, data + sizeof(T)));
}

void Replies(uint8_t which, const uint8_t* data, size_t size) {
    switch (which % 3) {
        case 0: ReplyOf<uint32_t>(data, size); break;     // "UI_VersionCheck", "TEST_Echo"
        case 1: ReplyOf<int32_t>(data, size); break;      // the i32 replies
        default: ReplyOf<Win32::GUID>(data, size); break;  // "UI_GetConnectionID"
    }
    int32_t none = 0;
    Check(!Wire::Decode(SmartPtr<Base::ByteArray>(), none));  // no reply at all
}

void ObsRequest(const uint8_t* data, size_t size) {
    ObsClientRequest request{};
    const bool read = CObsPluginServer::ReadRequest(data, size, request);
    Check(read == (size == sizeof(ObsClientRequest)));
    if (!read) return;
    Check(std::memcmp(&request, data, sizeof(request)) == 0);
    const bool valid = CObsPluginServer::IsValidRequest(request);
    const uint32_t depth = static_cast<uint32_t>(request.ColorDepth);
    Check(valid == (request.Monitor <= 9 && (depth == 8 || depth == 16 || depth == 24) && request.FpsLimit <= 1000));
}

std::vector<uint8_t> Written(const CHalvernShareFrameHeader& header) {
    SmartPtr<Base::MemoryStream> out = new Base::MemoryStream(static_cast<uint64_t>(sizeof(header)));
    Base::WritePrimitive(out.Get(), header);
    return Of(out->ToArray());
}

// 72 bytes read as the plug-in reads them; a header of the same values as
// the server writes it must be those bytes again where the kind gives them
// meaning, and zero elsewhere.
void ObsHeader(const uint8_t* data, size_t size) {
    CHalvernShareFrameHeader read{};
    if (!Wire::Decode(Bytes(data, size), read)) {
        Check(size < sizeof(read));
        return;
    }
    CHalvernShareFrameHeader made{};
    if (read.Common.Kind == 1) {
        if (!CObsPluginServer::VideoHeader(read.Video.Width, read.Video.Height, read.Video.CaptureTimeNs, made)) {
            const uint64_t bytes = CObsPluginServer::FrameBytes(read.Video.Width, read.Video.Height);
            Check(bytes == 0 || bytes > 0xFFFFFFFFull - sizeof(made));
            return;
        }
        Check(made.Video.PayloadBytes == CObsPluginServer::FrameBytes(read.Video.Width, read.Video.Height));
        Check(made.Video.Width == read.Video.Width && made.Video.Height == read.Video.Height &&
              made.Video.CaptureTimeNs == read.Video.CaptureTimeNs);
        Check(made.Video.BitsPerPixel == 32 && made.Video.Reserved0 == 0);
        for (const uint8_t b : made.Video.Reserved1) Check(b == 0);
    } else if (read.Common.Kind == 2) {
        Check(CObsPluginServer::AudioHeader(read.Audio.Format, read.Audio.Flags, read.Audio.DevicePosition,
                                            read.Audio.QpcPosition, read.Audio.PayloadBytes, made) ==
              (read.Audio.PayloadBytes <= 0xFFFFFFFFull - sizeof(made)));
        if (made.Common.Kind != 2) return;
        Check(std::memcmp(&made.Audio.Format, &read.Audio.Format, sizeof(made.Audio.Format)) == 0);
        Check(made.Audio.PayloadBytes == read.Audio.PayloadBytes && made.Audio.Flags == read.Audio.Flags);
        Check(made.Audio.DevicePosition == read.Audio.DevicePosition && made.Audio.QpcPosition == read.Audio.QpcPosition);
        Check(made.Audio.Reserved0 == 0);
    } else {
        return;
    }
    const std::vector<uint8_t> bytes = Written(made);
    Check(bytes.size() == sizeof(made));
    CHalvernShareFrameHeader again{};
    Check(Wire::Decode(Bytes(bytes.data(), bytes.size()), again));
    Check(std::memcmp(&again, &made, sizeof(made)) == 0);
    Check(std::memcmp(bytes.data(), &made, sizeof(made)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t selector = data[0];
    const uint8_t* rest = data + 1;
    const size_t n = size - 1;
    switch (selector % 4) {
        case 0: Requests(selector / 4, rest, n); break;
        case 1: Replies(selector / 4, rest, n); break;
        case 2: ObsRequest(rest, n); break;
        default: ObsHeader(rest, n); break;
    }
    return 0;
}
