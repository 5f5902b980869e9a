// CStartUp: the process-wide settings of every program's start-up.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <optional>
#include <string>
#include <vector>

#include "Base/AlignedMalloc.h"
#include "Base/Log.h"
#include "Platform/MemoryCopier.h"
#include "Platform/StartUp.h"

namespace {

using Platform::CStartUp;

// Restores the log flags, the copy hook, the locale and LC_ALL afterwards.
class StartUpTest : public ::testing::Test {
protected:
    // The flags, the hook and the environment belong to the whole process, so they are read before
    // a test body can change them; a value left behind would reach the tests that run later in it.
    void SetUp() override {
        m_Flags = Base::g_Log.get_Flags();
        m_Hook = Base::MemoryCopyHook.load();
        const char* lcAll = std::getenv("LC_ALL");
        // Copied into a string, because a later setenv or unsetenv may invalidate the pointer from
        // getenv. The optional stays empty when the variable is unset, which TearDown must tell
        // apart from a variable set to an empty text.
        if (lcAll) m_LcAll = lcAll;
    }
    void TearDown() override {
        Base::g_Log.set_Flags(m_Flags);
        Base::MemoryCopyHook = m_Hook;
        if (m_LcAll)
            ::setenv("LC_ALL", m_LcAll->c_str(), 1);
        else
            ::unsetenv("LC_ALL");
        // Names "C" outright, the locale a C program starts in, so the result does not depend on
        // the LC_ALL just restored.
        std::setlocale(LC_ALL, "C");
    }

private:
    int32_t m_Flags = 0;
    Base::MemoryCopyFunction m_Hook = nullptr;
    std::optional<std::string> m_LcAll;
};

// Asks the locale in force rather than looking at its name, so it shows that setlocale really took
// effect.
bool CodesetIsUtf8() { return std::strcmp(::nl_langinfo(CODESET), "UTF-8") == 0; }

TEST_F(StartUpTest, LogFlushIsAddedToTheOtherFlags) {
    // Two flags are set beforehand so that replacing the flags instead of adding to them would
    // fail the comparison.
    Base::g_Log.set_Flags(Base::CLog::FlagTime | Base::CLog::FlagThread);
    CStartUp::EnableLogFlush();
    EXPECT_EQ(Base::g_Log.get_Flags(),
              Base::CLog::FlagTime | Base::CLog::FlagThread | Base::CLog::FlagFlush);
}

TEST_F(StartUpTest, MemoryCopierIsInstalledAndStarted) {
    // Cleared first, so the hook found below can only come from this call.
    Base::MemoryCopyHook = nullptr;
    CStartUp::InstallMemoryCopier();
    EXPECT_EQ(Base::MemoryCopyHook.load(), &Platform::ParallelMemoryCopy);
    EXPECT_EQ(Platform::g_MemoryCopier->IsStarted(), 1);

    // Bulk copies of the Base library now go through it.
    std::vector<unsigned char> source(2 * 1048576 + 17), destination(source.size());
    // The factor 7 is odd, so the bytes run through all 256 values before repeating: index 0 gives
    // 3, 36 gives 255 and 37 wraps to 6. The destination starts zeroed, so a part that was skipped
    // or misplaced by less than 256 bytes shows up.
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<unsigned char>(i * 7 + 3);
    Base::CopyMemory(destination.data(), source.data(), source.size());
    EXPECT_TRUE(destination == source);
}

struct LocaleCase {
    const char* name;
    const char* lcAll;  // null: unset
    const char* expected;  // null: whatever the user's UTF-8 locale is
};

class StartUpLocaleTest : public StartUpTest, public ::testing::WithParamInterface<LocaleCase> {};

TEST_P(StartUpLocaleTest, UserLocaleIfUtf8ElseCUtf8) {
    if (GetParam().lcAll)
        ::setenv("LC_ALL", GetParam().lcAll, 1);
    else
        ::unsetenv("LC_ALL");
    std::string name = CStartUp::SetUserLocale();
    EXPECT_TRUE(CodesetIsUtf8()) << name;
    // A null locale only queries the current name, so the returned name must be the one in force.
    EXPECT_EQ(name, std::setlocale(LC_ALL, nullptr));
    // The Environment case depends on the machine, so only its codeset and the agreement of the
    // names are checked.
    if (GetParam().expected) {
        EXPECT_EQ(name, GetParam().expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartUpLocaleTest,
    ::testing::Values(LocaleCase{"PlainCFallsBack", "C", "C.UTF-8"},
                      LocaleCase{"UnknownLocaleFallsBack", "xx_NOWHERE.UTF-8", "C.UTF-8"},
                      LocaleCase{"Utf8LocaleIsKept", "C.UTF-8", "C.UTF-8"},
                      LocaleCase{"Environment", nullptr, nullptr}),
    [](const ::testing::TestParamInfo<LocaleCase>& info) { return std::string(info.param.name); });

TEST_F(StartUpTest, ApplyProcessSettingsDoesAllThree) {
    Base::g_Log.set_Flags(0);
    Base::MemoryCopyHook = nullptr;
    ::setenv("LC_ALL", "C", 1);
    CStartUp::ApplyProcessSettings();
    // Starting from 0, equality shows that the flush flag is the only one added.
    EXPECT_EQ(Base::g_Log.get_Flags(), Base::CLog::FlagFlush);
    EXPECT_EQ(Base::MemoryCopyHook.load(), &Platform::ParallelMemoryCopy);
    // With LC_ALL set to "C" the user's locale is not UTF-8, so this goes through the fallback.
    EXPECT_TRUE(CodesetIsUtf8());
}

}  // namespace
