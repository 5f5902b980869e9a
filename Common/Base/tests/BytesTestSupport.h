#pragma once
// Helpers of the byte-array, stream and serialisation tests: exception checks,
// byte literals, a program-log capture, a largest-allocation probe and small
// streams that behave unlike the memory streams.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Base/ByteArray.h"
#include "Base/Exception.h"
#include "Base/Log.h"
#include "Base/Stream.h"
#include "Base/String.h"
#include "TempDir.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HV_BYTES_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define HV_BYTES_ASAN 1
#endif
#ifdef HV_BYTES_ASAN
// The sanitizer runtime's allocation hooks (declared here: GCC installs no
// header for them).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                                         void (*onFree)(const volatile void*));
#endif

namespace bytestest {

using Bytes = std::vector<unsigned char>;

// The call throws a Base exception of class E with exactly `message`; the
// exception is deleted.
template <class E, class F>
::testing::AssertionResult ThrowsWith(F&& call, const char16_t* message) {
    try {
        call();
    } catch (E* e) {
        Base::String got = e->get_Message();
        delete e;
        if (got == message) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "message was \"" << got.ToUtf8String() << "\"";
    } catch (Base::Exception* e) {
        std::string got = e->get_Message().ToUtf8String();
        delete e;
        return ::testing::AssertionFailure() << "another exception class was thrown: \"" << got << "\"";
    }
    return ::testing::AssertionFailure() << "nothing was thrown";
}

// The call throws a Base exception of class E, whatever its message.
template <class E, class F>
::testing::AssertionResult ThrowsA(F&& call) {
    try {
        call();
    } catch (E* e) {
        delete e;
        return ::testing::AssertionSuccess();
    } catch (Base::Exception* e) {
        std::string got = e->get_Message().ToUtf8String();
        delete e;
        return ::testing::AssertionFailure() << "another exception class was thrown: \"" << got << "\"";
    }
    return ::testing::AssertionFailure() << "nothing was thrown";
}

inline Bytes ArrayBytes(Base::ByteArray* array) {
    if (!array || !array->get_Data()) return Bytes();
    return Bytes(array->get_Data(), array->get_Data() + array->get_Length());
}

inline Base::String Text(const char16_t* text) {
    return text ? Base::String(std::u16string_view(text)) : Base::String(nullptr);
}

// Opens the program log on a fresh file for one test and closes it again.
class LogFile {
public:
    LogFile() : m_Path((m_Dir / "program.log").string()), m_Saved(Base::g_Log.get_Flags()) {
        Base::g_Log.set_Flags(m_Saved | Base::CLog::FlagFlush);
        m_Open = Base::g_Log.Open(Base::String(m_Path.c_str()), 0) == 1;
    }
    ~LogFile() {
        Base::g_Log.Close();
        Base::g_Log.set_Flags(m_Saved);
    }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    bool IsOpen() const { return m_Open; }
    std::string Contents() const { return hvtest::ReadFile(m_Path); }
    bool Has(const std::string& text) const { return Contents().find(text) != std::string::npos; }

private:
    hvtest::TempDir m_Dir;
    std::string m_Path;
    int32_t m_Saved;
    bool m_Open = false;
};

// Records the largest heap allocation made while it exists (through the
// sanitizer's allocation hooks; not available without AddressSanitizer).
class LargestAllocation {
public:
    static bool Available() {
#ifdef HV_BYTES_ASAN
        return Installed();
#else
        return false;
#endif
    }
    LargestAllocation() {
        Largest().store(0);
        Recording().store(true);
    }
    ~LargestAllocation() { Recording().store(false); }
    uint64_t Bytes() const { return Largest().load(); }

private:
    static std::atomic<bool>& Recording() {
        static std::atomic<bool> on{false};
        return on;
    }
    static std::atomic<uint64_t>& Largest() {
        static std::atomic<uint64_t> largest{0};
        return largest;
    }
#ifdef HV_BYTES_ASAN
    static void OnMalloc(const volatile void*, size_t size) {
        if (!Recording().load()) return;
        uint64_t seen = Largest().load();
        while (size > seen && !Largest().compare_exchange_weak(seen, size)) {
        }
    }
    static void OnFree(const volatile void*) {}
    static bool Installed() {
        static bool installed = __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree) != 0;
        return installed;
    }
#endif
};

// A stream that cannot seek and hands out at most `piece` bytes per Read,
// counting its calls: the readers must loop and must not rely on a length.
class TrickleStream : public Base::Stream {
public:
    TrickleStream(Bytes bytes, uint64_t piece) : m_Bytes(std::move(bytes)), m_Piece(piece) {}

    int get_CanRead() const override { return 1; }
    int get_CanSeek() const override { return 0; }
    int get_CanWrite() const override { return 1; }
    int64_t get_Length() const override { return -1; }
    int64_t get_Position() const override { return static_cast<int64_t>(m_At); }

    using Base::Stream::Read;
    using Base::Stream::Write;
    int64_t Read(unsigned char* buffer, uint64_t offset, uint64_t count) override {
        ++m_Reads;
        uint64_t n = std::min({count, m_Piece, static_cast<uint64_t>(m_Bytes.size() - m_At)});
        if (n > 0) std::memcpy(buffer + offset, m_Bytes.data() + m_At, n);
        m_At += n;
        return static_cast<int64_t>(n);
    }
    void Write(const unsigned char* buffer, uint64_t offset, uint64_t count) override {
        m_Written.insert(m_Written.end(), buffer + offset, buffer + offset + count);
    }
    int64_t Seek(int64_t, Base::SeekOrigin) override { return -1; }
    void Close() override {}
    void Flush() override {}

    int Reads() const { return m_Reads; }
    uint64_t At() const { return m_At; }
    const Bytes& Written() const { return m_Written; }

private:
    Bytes m_Bytes;
    uint64_t m_Piece;
    uint64_t m_At = 0;
    int m_Reads = 0;
    Bytes m_Written;
};

}  // namespace bytestest
