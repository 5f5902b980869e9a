// channel_peer: serves the remote file system over a plain TCP server
// channel, so that the system's own protocol can be exercised from outside
// the process (test support, not a feature).
//
//   channel_peer --address 127.0.0.1 --port N --root DIR
//   channel_peer --address 127.0.0.1 --port N --write C:\NAME
//   channel_peer --root DIR --copy C:\FILE --into C:\FOLDER
//
// Server form: C: of the drive map is DIR (the only drive). Prints
// "listening N" (the port actually bound, which is the chosen one when N is
// 0; later clients are served on the same port) once the server accepts
// connections, then "peer connected" when a client is connected and "peer
// lost" once a client is gone and what it left open is closed (its
// unfinished CREATE_ALWAYS files deleted), and runs until its standard input
// closes or it gets SIGTERM (or SIGINT); exits 0 then. A server that cannot listen: exit code 1.
//
// Writer form: a client of the server at address:port. Prints "connected"
// once its channel is connected and waits for a line "go" on its standard
// input (the caller lets it go once the server has seen it connect); then
// creates the file (CREATE_ALWAYS) and writes 64 KiB blocks to it without
// end, printing "writing" once the first block is written, until its input
// closes or it gets a stop signal (then it closes the file and exits 0) or is
// killed. Input closed or a stop signal before "go": exit 0 without writing.
// A writer that cannot connect or write: exit code 1.
//
// Copier form: no link; C: of the drive map is DIR, and the file is copied
// into the folder by the system's own file copy, as the explorer copies. It
// prints "writing" once the copy has written its first block, then holds
// the copy there until its input closes or it gets a stop signal (a test
// kills it meanwhile), lets it finish and exits 0 (1 when it failed).
//
// Bad arguments: a usage line on standard error and exit code 2.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Base/String.h"
#include "OrvelleLib/FileOperations/ParallelFileCopy.h"
#include "OrvelleLib/FileSystems/LocalFileSystem.h"
#include "OrvelleLib/FileSystems/RemoteFileSystem.h"
#include "OrvelleLib/FileSystems/RemoteFileSystemServer.h"
#include "OsLayer/Files/DriveMap.h"
#include "PeerSupport.h"
#include "TransportsEx/Engine/ChannelCallback.h"
#include "TransportsEx/Tcp/TcpChannel.h"

namespace {

const peer::Program kProgram{"channel_peer",
                             "usage: channel_peer --address A.B.C.D --port N --root DIR\n"
                             "       channel_peer --address A.B.C.D --port N --write C:\\NAME\n"
                             "       channel_peer --root DIR --copy C:\\FILE --into C:\\FOLDER\n"};

struct Options : peer::Endpoint {
    std::string root;
    std::string write;  // the writer form's file (a path on the server)
    std::string copy, into;  // the copier form's file and folder
};

// Parses the arguments; 0 when they are usable, else the exit code.
int Parse(int argc, char** argv, Options& o) {
    const int code = peer::ParseOptions(kProgram, argc, argv, o, [&](const std::string& name, const std::string& value) -> const char* {
        if (name == "--root") {
            if (!peer::ParseFolder(value, o.root)) return "--root is not a folder";
        } else if (name == "--write") {
            if (value.empty()) return "--write needs a path";
            o.write = value;
        } else if (name == "--copy" || name == "--into") {
            if (value.empty()) return "--copy and --into need a path";
            (name == "--copy" ? o.copy : o.into) = value;
        } else {
            return "unknown option";
        }
        return nullptr;
    });
    if (code) return code;
    if (!o.copy.empty() || !o.into.empty()) {
        if (o.copy.empty() || o.into.empty() || o.root.empty() || !o.write.empty() || !o.address.empty() || o.port >= 0)
            return kProgram.Usage("--copy needs --into and --root, and no link");
        return 0;
    }
    if (!o.write.empty()) {
        if (!o.root.empty()) return kProgram.Usage("--write and --root exclude each other");
        if (o.address.empty() || o.port <= 0) return kProgram.Usage("--write needs --address and a --port other than 0");
        return 0;
    }
    if (o.address.empty() || o.port < 0 || o.root.empty())
        return kProgram.Usage("--address, --port and --root are required");
    return 0;
}

int RunWriter(const Options& o, peer::StopInput& input) {
    Base::SmartPtr<Transports::CTcpChannel> channel = new Transports::CTcpChannel(
        Transports::DefaultStatusCallback, Base::String::FromUtf8(o.address.c_str()), o.port);
    if (!channel->Start()) {
        std::fprintf(stderr, "channel_peer: the channel does not start\n");
        return 1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!channel->IsConnected()) {
        if (std::chrono::steady_clock::now() > deadline || input.StopRequested(5)) {
            std::fprintf(stderr, "channel_peer: no connection to %s:%d\n", o.address.c_str(), o.port);
            channel->Stop();
            return 1;
        }
    }
    peer::PrintLine("connected");
    if (!input.WaitForLine("go")) {
        channel->Stop();
        return 0;
    }
    int code = 0;
    {
        Base::SmartPtr<OrvelleLib::CRemoteFileSystem> remote = new OrvelleLib::CRemoteFileSystem(channel.Get());
        const Base::String path = Base::String::FromUtf8(o.write.c_str());
        void* h = remote->CreateFile_(path.c_str(), Win32::GENERIC_WRITE, 0, Win32::CREATE_ALWAYS, 0);
        if (h == Win32::INVALID_HANDLE_VALUE) {
            std::fprintf(stderr, "channel_peer: cannot create %s\n", o.write.c_str());
            code = 1;
        } else {
            std::vector<char> block(64 * 1024, 'w');
            bool announced = false;
            while (!input.StopRequested(0)) {
                Win32::DWORD written = 0;
                if (!remote->WriteFile_(h, block.data(), static_cast<Win32::DWORD>(block.size()), &written) ||
                    written != block.size()) {
                    std::fprintf(stderr, "channel_peer: a write failed\n");
                    code = 1;
                    break;
                }
                if (!announced) {
                    peer::PrintLine("writing");
                    announced = true;
                }
            }
            remote->CloseFile(h);
        }
    }
    channel->Stop();
    return code;
}

// This computer's file system, holding a copy after its first written block.
class HeldAfterFirstWrite : public OrvelleLib::CLocalFileSystem {
public:
    HeldAfterFirstWrite(std::shared_ptr<const Os::Fs::DriveMap> drives, peer::StopInput& input)
        : CLocalFileSystem(std::move(drives)), m_Input(input) {}
    int WriteFile_(void* handle, const void* buffer, Win32::DWORD count, Win32::DWORD* written) override {
        const int ok = CLocalFileSystem::WriteFile_(handle, buffer, count, written);
        if (ok && !m_Held) {
            m_Held = true;
            peer::PrintLine("writing");
            m_Input.StopRequested(-1);
        }
        return ok;
    }

private:
    peer::StopInput& m_Input;
    bool m_Held = false;
};

int RunCopier(const Options& o, peer::StopInput& input) {
    auto drives =
        std::make_shared<const Os::Fs::DriveMap>(std::vector<Os::Fs::Drive>{{u'C', o.root, Win32::DRIVE_FIXED}});
    Base::SmartPtr<HeldAfterFirstWrite> fs = new HeldAfterFirstWrite(drives, input);
    const Base::String file = Base::String::FromUtf8(o.copy.c_str());
    Base::SmartPtr<OrvelleLib::CFileInfo> info = fs->GetFileInfo(file.c_str());
    if (!info) {
        std::fprintf(stderr, "channel_peer: no file %s\n", o.copy.c_str());
        return 1;
    }
    Base::SmartPtr<OrvelleLib::CCopyFileParallelOperation> copy = new OrvelleLib::CCopyFileParallelOperation(
        new OrvelleLib::CFolder(fs->GetParentPath(file), fs), info,
        new OrvelleLib::CFolder(Base::String::FromUtf8(o.into.c_str()), fs));
    return copy->Execute(nullptr, nullptr, nullptr) == OrvelleLib::OpResult::Done ? 0 : 1;
}

// Prints the server's status lines.
class StatusLines : public Transports::CChannelStatusCallback {
public:
    void Invoke(Transports::ChannelStatus status, Transports::CCommunicationChannel*) override {
        peer::PrintLine(status == Transports::ChannelStatusPeerConnected ? "peer connected" : "peer lost");
    }
};

int Run(const Options& o, peer::StopInput& input) {
    Os::Fs::ScopedDriveMapOverride drives(
        std::make_shared<const Os::Fs::DriveMap>(std::vector<Os::Fs::Drive>{{u'C', o.root, Win32::DRIVE_FIXED}}));

    Base::SmartPtr<Transports::CTcpChannel> channel = new Transports::CTcpChannel(
        new StatusLines(), o.port, Base::String::FromUtf8(o.address.c_str()));
    Base::SmartPtr<OrvelleLib::CRemoteFileSystemServer> server = new OrvelleLib::CRemoteFileSystemServer(channel.Get());
    server->RegisterCallbacks();
    if (!peer::StartListening(kProgram, channel.Get(), o)) {
        server->UnregisterCallbacks();
        channel->Stop();
        return 1;
    }

    // Until standard input ends or a stop signal arrives.
    input.StopRequested(-1);
    server->UnregisterCallbacks();
    channel->Stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (int code = Parse(argc, argv, options)) return code;
    return peer::Main(kProgram, [&](peer::StopInput& input) {
        if (!options.copy.empty()) return RunCopier(options, input);
        return options.write.empty() ? Run(options, input) : RunWriter(options, input);
    });
}
