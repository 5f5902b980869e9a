// scripts/sign-update.sh: the version it signs is the decimal number given,
// and a version it cannot read leaves no signature behind.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CabWriter.h"
#include "NetNamespace.h"  // RunProgram
#include "TempDir.h"
#include "Updater/PackageSignature.h"
#include "UpdaterTestSupport.h"

namespace {

using namespace updatertest;

// Each row runs the script on the same cabinet, then either reads the signature file back or
// checks that there is none. Versions from 1 to 2147483646 are accepted, with any leading zeros
// shown here.
TEST(SignUpdate, VersionsAreReadAsDecimal) {
    hvtest::TempDir dir;
    std::string cab = (dir / "p.cab").string();
    ASSERT_TRUE(WriteCabinet(cab, {{"a", "new a"}}));
    std::string key = hvtest::ReadFile(Pki("sign.pub.pem"));
    struct Case {
        const char* given;
        // The leading zeros matter: taken as octal, "065" would be 53 and "09" no number at all.
        uint32_t version;  // 0: refused
    } cases[] = {
        {"65", 65},   {"065", 65},         {"09", 9},  {"0000000065", 65}, {"2147483646", 2147483646u},
        {"0", 0},     {"00", 0},           {"", 0},    {"6a", 0},          {"-5", 0},
        {"2147483647", 0}, {"99999999999", 0}, {"0x41", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("version '") + c.given + "'");
        // A signature left by the row before would make a refused row look as if it had signed.
        fs::remove(cab + ".sig");
        std::string out;
        int rc = hvtest::RunProgram({HV_SIGN_UPDATE, Pki("sign.key"), c.given, cab}, &out);
        if (c.version == 0) {
            EXPECT_NE(rc, 0) << out;
            EXPECT_FALSE(fs::exists(cab + ".sig"));
            continue;
        }
        ASSERT_EQ(rc, 0) << out;
        std::string sig = hvtest::ReadFile(cab + ".sig");
        // Must hold before the first four bytes are indexed below.
        ASSERT_EQ(sig.size(), Updater::kSignatureFileSize);
        std::vector<uint8_t> bytes(sig.begin(), sig.end());
        // The file starts with the version, lowest byte first: 65 is 41 00 00 00 in hex. The cast
        // keeps the shift of the top byte out of the sign bit of int.
        uint32_t signedVersion = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
        EXPECT_EQ(signedVersion, c.version);
        EXPECT_EQ(Updater::VerifyPackageSignature(key, cab, bytes, c.version, c.version - 1),
                  Updater::SignatureCheck::Valid);
    }
}

}  // namespace
