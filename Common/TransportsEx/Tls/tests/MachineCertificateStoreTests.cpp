// The machine certificate store on real folders: generation, lookup by
// subject text, and the ownership and mode checks.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <openssl/x509.h>
#include <sys/stat.h>

#include "SslTestSupport.h"
#include "TempDir.h"
#include "TransportsEx/Tls/MachineCertificateStore.h"

using Transports::CertificateKeyPair;
using Transports::CMachineCertificateStore;

namespace {

mode_t ModeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

}  // namespace

TEST(MachineCertificateStore, GeneratesAPairOnceAndFindsItBySubjectText) {
    hvtest::TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    const std::string folder = (dir / "store").string();
    CMachineCertificateStore store(folder);
    std::string why;
    EXPECT_FALSE(store.Find(u"hvnshare", nullptr, &why));
    ASSERT_TRUE(store.EnsureCertificate(u"hvnshare", &why)) << why;
    EXPECT_EQ(ModeOf(folder), 0755u);
    EXPECT_EQ(ModeOf(folder + "/hvnshare.key.pem"), 0600u);
    EXPECT_EQ(ModeOf(folder + "/hvnshare.cert.pem"), 0644u);
    const std::string firstKey = hvtest::ReadFile(folder + "/hvnshare.key.pem");
    // A second call keeps the pair that exists.
    ASSERT_TRUE(store.EnsureCertificate(u"hvnshare", &why));
    EXPECT_EQ(hvtest::ReadFile(folder + "/hvnshare.key.pem"), firstKey);

    const struct {
        const char16_t* subject;
        bool found;
    } cases[] = {{u"hvnshare", true}, {u"HVNSHARE", true}, {u"nshar", true}, {u"CN=hvnshare", true},
                 {u"other", false},   {u"", false}};
    for (const auto& c : cases) {
        CertificateKeyPair pair;
        EXPECT_EQ(store.Find(c.subject, &pair), c.found) << Base::String(c.subject).ToUtf8String();
        if (c.found) {
            ASSERT_NE(pair.certificate, nullptr);
            ASSERT_NE(pair.key, nullptr);
            EXPECT_EQ(X509_check_private_key(pair.certificate, pair.key), 1);
            EXPECT_EQ(pair.certificatePath, folder + "/hvnshare.cert.pem");
        }
    }
    EXPECT_FALSE(store.Find(Base::String(nullptr), nullptr));
}

TEST(MachineCertificateStore, SeparatePairsPerSubjectWithDistinctKeys) {
    hvtest::TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    CMachineCertificateStore store((dir / "store").string());
    ASSERT_TRUE(store.EnsureCertificate(u"alpha"));
    ASSERT_TRUE(store.EnsureCertificate(u"beta one"));
    EXPECT_NE(hvtest::ReadFile(dir / "store/alpha.key.pem"), hvtest::ReadFile(dir / "store/beta_one.key.pem"));
    CertificateKeyPair pair;
    ASSERT_TRUE(store.Find(u"beta", &pair));
    EXPECT_EQ(pair.certificatePath, (dir / "store/beta_one.cert.pem").string());
}

TEST(MachineCertificateStore, FilesOthersCouldChangeOrReadAreNotUsed) {
    const struct {
        const char* file;
        mode_t mode;
        const char* reason;
    } cases[] = {
        {"hvnshare.key.pem", 0644, "readable by others"},
        {"hvnshare.key.pem", 0620, "writable by others"},
        {"hvnshare.cert.pem", 0666, "writable by others"},
        {"", 0777, "writable by others"},  // the folder itself
    };
    for (const auto& c : cases) {
        hvtest::TempDir dir;
        std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
        const std::string folder = (dir / "store").string();
        CMachineCertificateStore store(folder);
        ASSERT_TRUE(store.EnsureCertificate(u"hvnshare"));
        const std::string path = c.file[0] ? folder + "/" + c.file : folder;
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        std::string why;
        EXPECT_FALSE(store.Find(u"hvnshare", nullptr, &why)) << c.file << " " << c.mode;
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    }
}

TEST(MachineCertificateStore, KeyOfAnotherPairOrGarbageIsRefused) {
    hvtest::TempDir dir;
    std::filesystem::permissions(dir.path(), std::filesystem::perms(0755));
    const std::string folder = (dir / "store").string();
    CMachineCertificateStore store(folder);
    ASSERT_TRUE(store.EnsureCertificate(u"one"));
    ASSERT_TRUE(store.EnsureCertificate(u"two"));
    std::filesystem::copy_file(folder + "/two.key.pem", folder + "/one.key.pem",
                               std::filesystem::copy_options::overwrite_existing);
    std::string why;
    EXPECT_FALSE(store.Find(u"one", nullptr, &why));
    EXPECT_NE(why.find("does not match"), std::string::npos) << why;
    hvtest::WriteFile(folder + "/two.key.pem", "not a key");
    ::chmod((folder + "/two.key.pem").c_str(), 0600);
    EXPECT_FALSE(store.Find(u"two", nullptr, &why));
    EXPECT_NE(why.find("not a PEM private key"), std::string::npos) << why;
}

TEST(MachineCertificateStore, FolderComesFromTheEnvironmentElseTheMachineDefault) {
    const char* saved = std::getenv(CMachineCertificateStore::kFolderVariable);
    const std::string keep = saved ? saved : "";
    ::unsetenv(CMachineCertificateStore::kFolderVariable);
    EXPECT_EQ(CMachineCertificateStore::DefaultFolder(), "/var/lib/halvern-share/certificates");
    EXPECT_EQ(CMachineCertificateStore().Folder(), "/var/lib/halvern-share/certificates");
    ::setenv(CMachineCertificateStore::kFolderVariable, "/tmp/elsewhere", 1);
    EXPECT_EQ(CMachineCertificateStore().Folder(), "/tmp/elsewhere");
    EXPECT_EQ(CMachineCertificateStore("/given").Folder(), "/given");
    if (saved) ::setenv(CMachineCertificateStore::kFolderVariable, keep.c_str(), 1);
    else ::unsetenv(CMachineCertificateStore::kFolderVariable);
}

TEST(MachineCertificateStore, FileStemsKeepOnlySafeCharacters) {
    const struct {
        const char16_t* subject;
        const char* stem;
    } cases[] = {{u"hvnshare", "hvnshare"}, {u"a/b\\c", "a_b_c"},   {u"..", "certificate"},
                 {u"", "certificate"},      {u"x y.z-1", "x_y.z-1"}, {u"\u00e9t\u00e9", "__t__"}};
    for (const auto& c : cases)
        EXPECT_EQ(CMachineCertificateStore::FileStem(c.subject), c.stem);
}
