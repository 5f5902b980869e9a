// startup_bench: how long HVShare takes from its spawn to the first map of
// a top-level window, beside a bare Qt program that shows one QDialog.
//
// One private Xvfb; the bench watches the root window's children
// (SubstructureNotify) and times each start from just before posix_spawn to
// the first MapNotify of a top-level window. Every start gets fresh folders
// and registry stores (hvtest::AppInstance; HVShare's agreement seeded), the
// process group is killed after the map, and the next start waits for the
// server to be quiet again. One warm-up start each, then the starts
// alternate (HVShare, dialog, ...), 10 each by default; the medians and their
// ratio are printed. Goal: HVShare at most 1.5 times the bare dialog.
//
//   startup_bench [--starts N]
#include <X11/Xlib.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "AppInstance.h"
#include "XvfbServer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Waits for the first MapNotify of a child of the root window; false after
// `timeoutMs`.
bool WaitForTopLevelMap(Display* display, int timeoutMs) {
    const Window root = DefaultRootWindow(display);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && event.xmap.event == root) return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(left));
    }
}

// One start: milliseconds from the spawn to the map, or a negative value
// when the program did not map a window within two minutes.
double TimeOneStart(Display* display, const std::string& program, bool seedAgreement, const std::string& displayName) {
    hvtest::AppInstance app(program);
    app.set_Display(displayName);
    if (seedAgreement && !app.SeedEulaAccepted()) return -1;
    XSync(display, True);  // drop what earlier starts left
    const auto started = Clock::now();
    if (!app.Start()) return -1;
    const bool mapped = WaitForTopLevelMap(display, 120000);
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    app.Kill();
    return mapped ? ms : -1;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    int starts = 10;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--starts") == 0 && i + 1 < argc) starts = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: startup_bench [--starts N]\n");
            return 2;
        }
    }
    hvtest::XvfbServer x;
    if (!x.Start(hvtest::XvfbServer::Options{1280, 800, 24, {}})) {
        std::fprintf(stderr, "startup_bench: no Xvfb: %s\n", x.error().c_str());
        return 1;
    }
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(x.DisplayName().c_str()), XCloseDisplay);
    if (!display) {
        std::fprintf(stderr, "startup_bench: cannot open %s\n", x.DisplayName().c_str());
        return 1;
    }
    XSelectInput(display.get(), DefaultRootWindow(display.get()), SubstructureNotifyMask);
    XSync(display.get(), False);

    struct Subject {
        const char* name;
        std::string program;
        bool seed;
        std::vector<double> ms;
    } subjects[] = {{"HVShare", HV_HVSHARE_PATH, true, {}}, {"bare QDialog", HV_BARE_DIALOG_PATH, false, {}}};
    for (Subject& s : subjects) {  // warm-up: the files in the page cache
        if (TimeOneStart(display.get(), s.program, s.seed, x.DisplayName()) < 0) {
            std::fprintf(stderr, "startup_bench: %s mapped no window\n", s.name);
            return 1;
        }
    }
    for (int i = 0; i < starts; ++i) {
        for (Subject& s : subjects) {
            const double ms = TimeOneStart(display.get(), s.program, s.seed, x.DisplayName());
            if (ms < 0) {
                std::fprintf(stderr, "startup_bench: %s mapped no window\n", s.name);
                return 1;
            }
            s.ms.push_back(ms);
        }
    }
    std::printf("startup_bench: spawn to the first top-level MapNotify, median of %d starts (fresh stores)\n", starts);
    for (const Subject& s : subjects) {
        const auto [lo, hi] = std::minmax_element(s.ms.begin(), s.ms.end());
        std::printf("  %-14s %8.1f ms   (min %.1f, max %.1f)\n", s.name, Median(s.ms), *lo, *hi);
    }
    const double ratio = Median(subjects[0].ms) / Median(subjects[1].ms);
    std::printf("  ratio          %8.2f   goal <= 1.50: %s\n", ratio, ratio <= 1.5 ? "met" : "missed");
    return 0;
}
