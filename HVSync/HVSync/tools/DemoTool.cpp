// hv_demo_tool: what scripts/demo.sh needs beyond the shell.
//
//   hv_demo_tool seed-dword USER_STORE MACHINE_STORE KEY NAME VALUE
//       Writes a REG_DWORD below HKEY_LOCAL_MACHINE in the registry stores of
//       these folders (KEY below the root, e.g. "Software\Halvern Share").
//   hv_demo_tool grab DISPLAY FILE.png
//       Writes the whole screen of the X display as a PNG (the X11 capture
//       and the clipboard's PNG encoder) and prints its size ("WIDTHxHEIGHT");
//       exit status 3 when the screen is of one colour (nothing drawn yet).
// Exit status 0 on success, 1 on failure (said on standard error), 2 for a
// wrong command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "OsLayer/Display/ScreenCapture.h"
#include "OsLayer/LastError.h"
#include "OsLayer/Registry/Registry.h"
#include "OsLayer/Registry/RegistryStore.h"
#include "RemoteDisplay/Model/ClipboardFormats.h"

namespace {

int Usage() {
    std::fputs("usage: hv_demo_tool seed-dword USER_STORE MACHINE_STORE KEY NAME VALUE\n"
               "       hv_demo_tool grab DISPLAY FILE.png\n",
               stderr);
    return 2;
}

// Key and value names are ASCII here; anything else is refused.
bool Widen(const std::string& in, std::u16string& out) {
    out.clear();
    for (unsigned char c : in) {
        if (c == 0 || c >= 0x80) return false;
        out.push_back(c);
    }
    return true;
}

int SeedDword(char** argv) {
    std::u16string key, name;
    if (!Widen(argv[2], key) || !Widen(argv[3], name)) {
        std::fputs("hv_demo_tool: key and value names must be ASCII\n", stderr);
        return 2;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long parsed = std::strtoul(argv[4], &end, 0);
    if (errno != 0 || end == argv[4] || *end != '\0' || parsed > 0xFFFFFFFFul || argv[4][0] == '-') {
        std::fprintf(stderr, "hv_demo_tool: not a DWORD: %s\n", argv[4]);
        return 2;
    }
    const uint32_t value = static_cast<uint32_t>(parsed);
    Os::SetRegistryStoreOverride(Os::RegistryStoreLocations{argv[0], argv[1]});
    Os::HKEY handle = nullptr;
    long rc = Os::RegCreateKeyExW(Os::HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, Win32::KEY_WRITE, nullptr,
                                  &handle, nullptr);
    if (rc == 0) {
        rc = Os::RegSetValueExW(handle, name.c_str(), 0, Win32::REG_DWORD, reinterpret_cast<const uint8_t*>(&value),
                                sizeof(value));
        Os::RegCloseKey(handle);
    }
    Os::SetRegistryStoreOverride(std::nullopt);
    if (rc != 0) {
        std::fprintf(stderr, "hv_demo_tool: cannot write %s\\%s in %s (error %ld)\n", argv[2], argv[3], argv[1], rc);
        return 1;
    }
    return 0;
}

int Grab(const char* display, const char* file) {
    Os::ScreenCapture capture;
    if (!capture.Initialize(display)) {
        std::fprintf(stderr, "hv_demo_tool: cannot open the display %s (error %u)\n", display,
                     static_cast<unsigned>(Os::GetLastError()));
        return 1;
    }
    const uint32_t width = capture.Width(), height = capture.Height();
    std::vector<uint8_t> bgrx(static_cast<size_t>(width) * height * 4);
    const Win32::RECT all{0, 0, static_cast<Win32::LONG>(width), static_cast<Win32::LONG>(height)};
    if (width == 0 || height == 0 || !capture.Grab(all, bgrx, static_cast<size_t>(width) * 4)) {
        std::fprintf(stderr, "hv_demo_tool: cannot capture %s (error %u)\n", display,
                     static_cast<unsigned>(Os::GetLastError()));
        return 1;
    }
    RemoteDisplay::ClipboardImage image;
    image.width = width;
    image.height = height;
    image.rgba.resize(bgrx.size());
    bool oneColour = true;
    for (size_t i = 0; i < bgrx.size(); i += 4) {
        image.rgba[i] = bgrx[i + 2];
        image.rgba[i + 1] = bgrx[i + 1];
        image.rgba[i + 2] = bgrx[i];
        image.rgba[i + 3] = 0xFF;
        oneColour = oneColour && std::memcmp(&bgrx[i], &bgrx[0], 3) == 0;
    }
    Base::SmartPtr<Base::ByteArray> png = RemoteDisplay::EncodePng(image);
    if (!png) {
        std::fputs("hv_demo_tool: the PNG encoder refused the image\n", stderr);
        return 1;
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(png->get_Data()), static_cast<std::streamsize>(png->get_Length()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "hv_demo_tool: cannot write %s: %s\n", file, std::strerror(errno));
        return 1;
    }
    std::printf("%ux%u\n", width, height);
    return oneColour ? 3 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 7 && std::strcmp(argv[1], "seed-dword") == 0) return SeedDword(argv + 2);
    if (argc == 4 && std::strcmp(argv[1], "grab") == 0) return Grab(argv[2], argv[3]);
    return Usage();
}
