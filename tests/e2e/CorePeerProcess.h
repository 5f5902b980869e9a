#pragma once
// How a test or a benchmark starts core_peer as one computer: the argument
// vector that gives it folders of its own below `folder` (home and XDG
// folders, registry stores, drive C:, machine certificates), a system bus
// (none unless given), and runs it inside a namespace when one is named.
#include <filesystem>
#include <string>
#include <vector>

#include "NetNamespace.h"

namespace e2etest {

// A LAN veth pair "lan0"/"lan1" aliased "Test LAN Adapter" with the given
// addresses (a.b.c.d/len), for network mode.
inline hvtest::CableLinkOptions LanLinkOptions(const std::string& addressA, const std::string& addressB) {
    hvtest::CableLinkOptions o;
    o.nameA = "lan0";
    o.nameB = "lan1";
    o.alias = "Test LAN Adapter";
    o.addressA = addressA;
    o.addressB = addressB;
    return o;
}

inline std::vector<std::string> CorePeerCommand(const std::string& corePeer, const std::filesystem::path& folder,
                                                const std::string& netns, const std::vector<std::string>& options,
                                                const std::string& systemBus = std::string()) {
    namespace fs = std::filesystem;
    for (const char* d : {"c", "home/.config", "home/.cache", "home/.local/share", "home/.local/state", "runtime",
                          "registry/user", "registry/machine", "certificates"})
        fs::create_directories(folder / d);
    fs::permissions(folder / "runtime", fs::perms::owner_all);
    const std::string home = (folder / "home").string();
    std::vector<std::string> argv;
    if (!netns.empty()) argv = {"ip", "netns", "exec", netns};
    argv.insert(argv.end(),
                {"env", "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config", "XDG_CACHE_HOME=" + home + "/.cache",
                 "XDG_DATA_HOME=" + home + "/.local/share", "XDG_STATE_HOME=" + home + "/.local/state",
                 "XDG_RUNTIME_DIR=" + (folder / "runtime").string(),
                 "HALVERN_SHARE_USER_STORE=" + (folder / "registry/user").string(),
                 "HALVERN_SHARE_MACHINE_STORE=" + (folder / "registry/machine").string(),
                 "HALVERN_SHARE_DRIVES=C=" + (folder / "c").string(),
                 "HV_MACHINE_CERTIFICATES=" + (folder / "certificates").string(),
                 "DBUS_SYSTEM_BUS_ADDRESS=" +
                     (systemBus.empty() ? "unix:path=" + (folder / "no-bus").string() : systemBus),
                 corePeer});
    argv.insert(argv.end(), options.begin(), options.end());
    return argv;
}

// Where core_peer keeps its program log below `folder`.
inline std::filesystem::path CorePeerLog(const std::filesystem::path& folder) {
    return folder / "home/.local/share/Halvern Share/Logs/core_peer.log";
}

}  // namespace e2etest
