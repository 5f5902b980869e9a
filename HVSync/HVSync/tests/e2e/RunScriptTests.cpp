// scripts/run.sh as a user meets it: on a private X server, a fresh machine
// is set up once (the machine store and certificate), then HVShare shows the
// agreement and, after I Agree, its first page in a window titled with the
// product name. Started through sudo, it starts HVShare as the administrator
// who asked, with that user's home, runtime folder and bus.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AppInstance.h"
#include "AppTestSupport.h"
#include "NetNamespace.h"
#include "XvfbServer.h"

namespace {

namespace fs = std::filesystem;

TEST(HVShareRunScript, SetsUpTheMachineOnceThenRunsOnTheDisplay) {
    HV_REQUIRE_XVFB();
    HV_REQUIRE_NET_NAMESPACES();
    hvtest::XvfbServer x;
    ASSERT_TRUE(x.Start()) << x.error();
    hvtest::NetNamespace ns("hvrun");
    hvtest::AppInstance app(HV_SOURCE_DIR "/scripts/run.sh");
    app.set_Namespace(ns.name());
    app.set_Display(x.DisplayName());
    ASSERT_TRUE(app.Start({HV_BUILD_DIR}));
    EXPECT_EQ(app.Control("wait-modal CEulaDialog 120000"), "ok CEulaDialog");
    EXPECT_TRUE(fs::exists(app.Folder() / "registry/machine/machine-registry.db"));
    EXPECT_TRUE(fs::exists(app.Folder() / "certificates/hvnshare.cert.pem"));
    EXPECT_EQ(app.Control("click CEulaDialog/1113"), "ok");
    EXPECT_EQ(app.Control("wait-page Introduction 120000"), "ok Introduction");
    EXPECT_EQ(app.Control("text COrvelleDlg"), "ok Halvern\u2122 Share");
    EXPECT_EQ(app.Control("state COrvelleDlg"), "ok visible=1 enabled=1 checked=0 minimised=0");
    app.Kill();
}

// A build tree whose HVShare writes who it runs as, its HOME, USER,
// XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS and arguments to `out`; the
// machine already set up; the user database of the run (in a mount namespace
// of its own) with the administrator hvadmin (4321, in sudo, with a runtime
// folder and session bus) and the ordinary user hvplain (4322).
struct SudoRig {
    hvtest::TempDir dir;
    fs::path tree = dir / "tree", out = dir / "out" / "run";
    bool Make() {
        for (const char* d : {"tree/HVSync/HVSync", "tree/HVSync/HVNotify", "store", "certificates", "home/hvadmin",
                              "home/hvplain", "out"})
            fs::create_directories(dir / d);
        auto write = [](const fs::path& path, const std::string& text, fs::perms perms) {
            std::ofstream(path) << text;
            fs::permissions(path, perms);
        };
        const fs::perms program = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec;
        write(tree / "HVSync/HVSync/HVShare",
              "#!/bin/sh\necho \"$(id -un)|$HOME|$USER|${XDG_RUNTIME_DIR-unset}|${DBUS_SESSION_BUS_ADDRESS-unset}|$*\" > " +
                  out.string() + "\n",
              program);
        write(tree / "HVSync/HVNotify/HVNotify", "#!/bin/sh\n", program);
        write(dir / "store/machine-registry.db", "", fs::perms::owner_read | fs::perms::owner_write);
        write(dir / "certificates/hvnshare.cert.pem", "", fs::perms::owner_read | fs::perms::owner_write);
        write(dir / "passwd",
              "root:x:0:0:root:/root:/bin/sh\nhvadmin:x:4321:4321::" + (dir / "home/hvadmin").string() +
                  ":/bin/sh\nhvplain:x:4322:4322::" + (dir / "home/hvplain").string() + ":/bin/sh\n",
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
        write(dir / "group", "root:x:0:\nsudo:x:27:hvadmin\nhvadmin:x:4321:\nhvplain:x:4322:\n",
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
        fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
        fs::permissions(dir / "out", fs::perms::all);
        return fs::exists(tree / "HVSync/HVSync/HVShare");
    }
    // run.sh from a root shell with only `env` (and what it needs), the
    // arguments "/x" and "a b"; its exit status and output in `output`.
    int Run(const std::vector<std::string>& env, std::string& output) {
        fs::remove(out);
        const std::string script =
            "mount --bind " + (dir / "passwd").string() + " /etc/passwd && mount --bind " + (dir / "group").string() +
            " /etc/group && mount -t tmpfs tmpfs /run/user && mkdir -m 0700 /run/user/4321 && "
            "python3 -c 'import socket; socket.socket(socket.AF_UNIX).bind(\"/run/user/4321/bus\")' && "
            "chown -R 4321:4321 /run/user/4321 && exec " HV_SOURCE_DIR "/scripts/run.sh " + tree.string() +
            " /x 'a b'";
        std::vector<std::string> argv = {"env", "-i", "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                                         "QT_QPA_PLATFORM=offscreen", "HOME=/root",
                                         "HALVERN_SHARE_MACHINE_STORE=" + (dir / "store").string(),
                                         "HV_MACHINE_CERTIFICATES=" + (dir / "certificates").string()};
        argv.insert(argv.end(), env.begin(), env.end());
        for (const char* a : {"unshare", "--mount", "--propagation", "private", "sh", "-c"}) argv.push_back(a);
        argv.push_back(script);
        return hvtest::RunProgram(argv, &output);
    }
};

TEST(HVShareRunScript, ThroughSudoItStartsHVShareAsTheAdministratorWhoAsked) {
    if (::geteuid() != 0) GTEST_SKIP() << "the run needs root (a mount namespace, another user)";
    if (hvtest::RunProgram({"sh", "-c", "command -v unshare && command -v runuser && command -v python3"}) != 0)
        GTEST_SKIP() << "unshare, runuser or python3 is missing";
    SudoRig rig;
    ASSERT_TRUE(rig.Make());
    const std::string admin = "hvadmin|" + (rig.dir / "home/hvadmin").string() +
                              "|hvadmin|/run/user/4321|unix:path=/run/user/4321/bus|/x a b";
    const std::string asRoot = "root|/root||unset|unset|/x a b";  // USER unset: empty
    struct Case {
        const char* name;
        std::vector<std::string> env;
        std::string ran;
        std::string says;
    } cases[] = {
        {"sudo by an administrator", {"SUDO_USER=hvadmin", "USER=root", "XDG_RUNTIME_DIR=/run/user/0"},
         admin, "run.sh: starting HVShare as hvadmin"},
        {"a fresh root shell", {}, asRoot, "run.sh: HVShare runs as root: it offers no user profile to migrate"},
        {"root kept on purpose", {"SUDO_USER=hvadmin", "HV_RUN_AS_ROOT=1"}, asRoot, "run.sh: HVShare runs as root"},
        {"sudo by an ordinary user", {"SUDO_USER=hvplain"}, asRoot,
         "run.sh: hvplain (who ran sudo) is no administrator (sudo, wheel or admin): HVShare runs as root"},
        {"sudo by an unknown user", {"SUDO_USER=nosuchuser"}, asRoot,
         "run.sh: nosuchuser (who ran sudo) is unknown here: HVShare runs as root"},
        {"sudo by root", {"SUDO_USER=root"}, asRoot, "run.sh: HVShare runs as root"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string output;
        EXPECT_EQ(rig.Run(c.env, output), 0) << output;
        EXPECT_EQ(apptest::ReadFile(rig.out), c.ran + "\n") << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << output;
    }
}

}  // namespace
