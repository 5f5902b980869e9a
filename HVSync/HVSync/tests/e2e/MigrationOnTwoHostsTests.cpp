// The migration between two hosts over the cable, driven only through the
// test control: A, the new computer, scans B's profile, runs the transfer
// and ends on "Migration Finished" with B's Documents in its own profile;
// Next takes it back to "Tools".
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "AppInstance.h"
#include "AppTestSupport.h"
#include "TwoHostsTestSupport.h"

namespace {

namespace fs = std::filesystem;
using apptest::ReadFile;
using apptest::TwoHosts;
using hvtest::AppInstance;

void WriteFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Every file below `root` with its bytes, by relative path.
std::map<std::string, std::string> Files(const fs::path& root) {
    std::map<std::string, std::string> files;
    if (!fs::exists(root)) return files;
    for (const auto& item : fs::recursive_directory_iterator(root))
        if (item.is_regular_file()) files[fs::relative(item.path(), root).string()] = ReadFile(item.path());
    return files;
}

// A file `ip netns exec` binds over /etc/<name> for the programs of one
// network namespace (/etc/netns/<namespace>/<name>); removed at the end.
class NamespaceEtcFile {
public:
    NamespaceEtcFile(const std::string& ns, const std::string& name, const std::string& text)
        : m_dir(fs::path("/etc/netns") / ns) {
        std::error_code ec;
        fs::create_directories(m_dir, ec);
        std::ofstream(m_dir / name) << text;
    }
    ~NamespaceEtcFile() {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
        if (fs::is_empty("/etc/netns", ec)) fs::remove("/etc/netns", ec);
    }

private:
    fs::path m_dir;
};

TEST(HVShareMigrationOnTwoHosts, NewComputerGetsTheOldOnesDocuments) {
    HV_REQUIRE_TWO_HOSTS();
    TwoHosts hosts;
    std::string error;
    ASSERT_TRUE(hosts.Prepare(error, false, true)) << error;
    // The tests run as root, whose account is no ordinary user's by the
    // system's login.defs: in both namespaces the ordinary range starts at 0.
    NamespaceEtcFile loginDefsA(hosts.link.a().name(), "login.defs", "UID_MIN 0\nUID_MAX 60000\n");
    NamespaceEtcFile loginDefsB(hosts.link.b().name(), "login.defs", "UID_MIN 0\nUID_MAX 60000\n");
    for (AppInstance* app : {&hosts.a, &hosts.b}) {
        // The instance's folder is drive C:, so the profile ($HOME) is on it.
        app->SetEnvironment("HALVERN_SHARE_DRIVES", "C=" + app->Folder().string());
        WriteFile(app->Home() / ".config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
        fs::create_directories(app->Home() / "Documents");
    }
    std::string binary(200000, '\0');
    for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>((i * 131 + 7) % 256);
    WriteFile(hosts.b.Home() / "Documents/letter.txt", "Dear A,\nfrom B.\n");
    WriteFile(hosts.b.Home() / "Documents/Projects/data.bin", binary);
    WriteFile(hosts.b.Home() / "Documents/Projects/deep/empty.txt", "");
    const auto bDocuments = Files(hosts.b.Home() / "Documents");

    ASSERT_TRUE(TwoHosts::StartInTurn(hosts.b, hosts.a));
    ASSERT_TRUE(hosts.ConnectOverTheCable(hosts.b, hosts.a));

    // A: Transfer Data, "This is my new computer"; the scan of B's profile
    // leads to "Migration Selection".
    ASSERT_EQ(hosts.a.Control("click Tools/1010"), "ok");
    ASSERT_EQ(hosts.a.Control("wait-page Migration Old New 120000"), "ok Migration Old New") << apptest::Tail(hosts.a.Log());
    ASSERT_EQ(hosts.a.Control("click Migration Old New/1073"), "ok");
    ASSERT_EQ(hosts.a.Control("wait-page Migration Selection 120000"), "ok Migration Selection")
        << hosts.a.Control("modal") << "\n" << apptest::Tail(hosts.a.Log());
    EXPECT_NE(hosts.a.Log().find("Entering Page: Migration Scan"), std::string::npos);
    // B's profile (the account running the tests) is offered, ticked.
    EXPECT_EQ(hosts.a.Control("tree-select Migration Selection/1006 root"), "ok");

    ASSERT_EQ(hosts.a.Control("click Migration Selection/1002"), "ok");
    ASSERT_EQ(hosts.a.Control("wait-page Migration Finished 120000"), "ok Migration Finished")
        << hosts.a.Control("modal") << "\n" << apptest::Tail(hosts.a.Log());
    EXPECT_EQ(Files(hosts.a.Home() / "Documents"), bDocuments);

    ASSERT_EQ(hosts.a.Control("click Migration Finished/1002"), "ok");
    EXPECT_EQ(hosts.a.Control("wait-page Tools 120000"), "ok Tools") << apptest::Tail(hosts.a.Log());
}

}  // namespace
