/*
 * Reads the monitor layout, the root window's size, EDID bytes and the provider name from an X
 * server, through XRandR and core requests. EnumerateMonitors tries three sources in turn: RANDR
 * 1.5 monitors, then the CRTCs that show a mode, then one monitor over the root window; a later
 * source is used when the earlier ones gave nothing. No state is kept between calls. The public
 * functions that take a connection check it first, then send their requests under an XErrorTrap,
 * so that a server error becomes a failed or empty result.
 */
#include "OsLayer/Display/Monitors.h"

#include <algorithm>

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

namespace Os {

namespace {

// Hands back the result of SetDisplayError so that a caller can set the error and leave in one
// statement; the callers return it as their own failure.
bool LostConnection(const DisplayConnection& c) {
    return SetDisplayError(Win32::ERROR_NOT_READY,
                           "the connection to X display \"" + c.Name() + "\" was lost");
}

// The low four bits are the rotation flags and the bits above them the reflections, so the mask
// drops mirroring: 0x12 (reflected in x, rotated by 90 degrees) gives kMonitorRotation90.
uint32_t RotationFromRandr(Rotation r) {
    switch (r & 0xF) {
        case RR_Rotate_90: return kMonitorRotation90;
        case RR_Rotate_180: return kMonitorRotation180;
        case RR_Rotate_270: return kMonitorRotation270;
        default: return kMonitorRotationIdentity;
    }
}

bool ReadEdidBytes(Display* dpy, RROutput output, Atom edidAtom, std::vector<uint8_t>& edid) {
    edid.clear();
    // The atom is None when the server knows no property of that name, so there is nothing to ask
    // for.
    if (edidAtom == None) return false;
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long items = 0, bytesAfter = 0;
    unsigned char* data = nullptr;
    // 128 longs = 512 bytes: the base block and up to three extensions.
    int rc = XRRGetOutputProperty(dpy, output, edidAtom, 0, 128, False, False, AnyPropertyType,
                                  &actualType, &actualFormat, &items, &bytesAfter, &data);
    // A missing property still answers Success, with format 0 and no items. Format 8 makes items a
    // count of bytes; Xlib hands out the wider formats as arrays of short or long, which the byte
    // copy below would misread.
    const bool ok = rc == Success && data && actualFormat == 8 && items > 0;
    if (ok) edid.assign(data, data + items);
    // Xlib may allocate the buffer for a reply that was rejected above too, so it is freed on both
    // outcomes.
    if (data) XFree(data);
    return ok;
}

// The name from the first output whose EDID reads.
std::string NameOfFirstEdid(Display* dpy, const std::vector<unsigned long>& outputs, Atom edidAtom) {
    // One buffer serves all outputs, as ReadEdidBytes clears it on entry. The first EDID that
    // reads decides: when it holds no name the result is empty, and later outputs are not asked.
    std::vector<uint8_t> edid;
    for (unsigned long output : outputs)
        if (ReadEdidBytes(dpy, output, edidAtom, edid)) return ParseEdidMonitorName(edid);
    return {};
}

// Whether the server has RANDR, asked through the core protocol: the XRandR
// library keeps per-display data it never frees when it finds no extension.
bool HasRandr(Display* dpy) {
    int opcode = 0, event = 0, error = 0;
    return XQueryExtension(dpy, "RANDR", &opcode, &event, &error) != False;
}

// Asks the server with a round trip, because the size Xlib keeps dates from the opening of the
// connection. Width and height are written on success and left alone on failure.
bool ReadRootSize(DisplayConnection& connection, uint32_t& width, uint32_t& height) {
    XErrorTrap trap(connection);
    ::Window root = 0;
    int x = 0, y = 0;
    unsigned int w = 0, h = 0, border = 0, depth = 0;
    if (!XGetGeometry(connection.Native(), connection.RootWindowId(), &root, &x, &y, &w, &h, &border,
                      &depth) ||
        trap.HasError()) {
        // A lost connection makes the request fail as well, so it is told apart first; otherwise
        // it would be reported as a general failure.
        if (connection.IsBroken()) return LostConnection(connection);
        return SetDisplayError(Win32::ERROR_GEN_FAILURE,
                               "cannot read the root window's size: " + trap.Describe());
    }
    width = w;
    height = h;
    return true;
}

}  // namespace

std::string ParseEdidMonitorName(std::span<const uint8_t> edid) {
    static const uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    if (edid.size() < 128 || !std::equal(header, header + 8, edid.begin())) return {};
    // The base block has four descriptors of 18 bytes, at offsets 54, 72, 90 and 108. The last
    // ends at 126, just before the extension count and the checksum.
    for (size_t offset = 54; offset + 18 <= 126; offset += 18) {
        const uint8_t* d = edid.data() + offset;
        // A display descriptor has a zero pixel clock; 0xFC is the product name.
        if (d[0] != 0 || d[1] != 0 || d[2] != 0 || d[3] != 0xFC) continue;
        std::string name;
        // The text takes bytes 5 to 17, at most 13 characters, and a line feed ends it early: 41
        // 42 0A 20 20 gives "AB".
        for (size_t i = 5; i < 18 && d[i] != 0x0A; ++i) {
            const uint8_t c = d[i];
            name.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
        }
        while (!name.empty() && name.back() == ' ') name.pop_back();
        // The first name descriptor settles the result, even when nothing is left of it after
        // trimming.
        return name;
    }
    return {};
}

bool GetRootSize(DisplayConnection& connection, uint32_t& width, uint32_t& height) {
    if (connection.IsBroken()) return LostConnection(connection);
    return ReadRootSize(connection, width, height);
}

bool EnumerateMonitors(DisplayConnection& connection, std::vector<MonitorInfo>& monitors) {
    monitors.clear();
    if (connection.IsBroken()) return LostConnection(connection);
    Display* dpy = connection.Native();
    const ::Window root = connection.RootWindowId();
    // The list is built aside and moved to the caller at the end, so that a failure on the way
    // leaves the caller's list empty rather than half filled.
    std::vector<MonitorInfo> found;
    {
        XErrorTrap trap(connection);
        int eventBase = 0, errorBase = 0, major = 0, minor = 0;
        // The order matters: HasRandr keeps the XRandR library from being called on a server
        // without the extension. Version 1.2 is the first with outputs and CRTCs, so an older
        // server goes straight to the root window.
        const bool randr = HasRandr(dpy) && XRRQueryExtension(dpy, &eventBase, &errorBase) &&
                           XRRQueryVersion(dpy, &major, &minor) &&
                           (major > 1 || (major == 1 && minor >= 2));
        // True asks for an existing atom without creating one. With None, each EDID read below
        // gives up at once and the monitor names stay empty.
        const Atom edidAtom = randr ? XInternAtom(dpy, RR_PROPERTY_RANDR_EDID, True) : None;
        if (randr && (major > 1 || minor >= 5)) {
            int count = 0;
            // True limits the list to active monitors.
            XRRMonitorInfo* list = XRRGetMonitors(dpy, root, True, &count);
            // The resources are needed to look up outputs and CRTCs. The "Current" request returns
            // what the server already knows instead of probing the hardware again, which can be
            // slow.
            XRRScreenResources* res = count > 0 ? XRRGetScreenResourcesCurrent(dpy, root) : nullptr;
            for (int i = 0; list && i < count; ++i) {
                const XRRMonitorInfo& info = list[i];
                // A monitor without a name atom would get the handle 0, which MonitorInfo rules
                // out.
                if (info.width <= 0 || info.height <= 0 || info.name == None) continue;
                MonitorInfo m;
                m.rect = {info.x, info.y, info.x + info.width, info.y + info.height};
                m.primary = info.primary != 0;
                m.handle = info.name;
                for (int o = 0; o < info.noutput; ++o) {
                    const RROutput output = info.outputs[o];
                    m.outputs.push_back(output);
                    // An output whose information cannot be read keeps its id in outputs but adds
                    // no name, so the two lists match by index only when each lookup worked.
                    if (XRROutputInfo* oi = res ? XRRGetOutputInfo(dpy, res, output) : nullptr) {
                        m.outputNames.emplace_back(oi->name, static_cast<size_t>(oi->nameLen));
                        // The first output that sits on a CRTC supplies the CRTC and the rotation;
                        // for a monitor made of several CRTCs the others do not count.
                        if (m.crtc == 0 && oi->crtc != None) {
                            m.crtc = oi->crtc;
                            if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(dpy, res, oi->crtc)) {
                                m.rotation = RotationFromRandr(crtc->rotation);
                                XRRFreeCrtcInfo(crtc);
                            }
                        }
                        XRRFreeOutputInfo(oi);
                    }
                }
                m.monitorName = NameOfFirstEdid(dpy, m.outputs, edidAtom);
                found.push_back(std::move(m));
            }
            if (res) XRRFreeScreenResources(res);
            if (list) XRRFreeMonitors(list);
        }
        // Reached with RANDR 1.2 to 1.4, and also when a newer server listed no usable monitor.
        if (randr && found.empty()) {
            // The request without probing and the primary output both came with RANDR 1.3; an
            // older server gets the probing request and no primary.
            const bool v13 = major > 1 || minor >= 3;
            XRRScreenResources* res =
                v13 ? XRRGetScreenResourcesCurrent(dpy, root) : XRRGetScreenResources(dpy, root);
            const RROutput primary = v13 ? XRRGetOutputPrimary(dpy, root) : None;
            for (int i = 0; res && i < res->ncrtc; ++i) {
                XRRCrtcInfo* crtc = XRRGetCrtcInfo(dpy, res, res->crtcs[i]);
                if (!crtc) continue;
                // A CRTC that is switched off has no mode and shows nothing.
                if (crtc->mode != None && crtc->noutput > 0 && crtc->width > 0 && crtc->height > 0) {
                    MonitorInfo m;
                    m.rect = {crtc->x, crtc->y, crtc->x + static_cast<int32_t>(crtc->width),
                              crtc->y + static_cast<int32_t>(crtc->height)};
                    m.crtc = res->crtcs[i];
                    m.handle = res->crtcs[i];
                    m.rotation = RotationFromRandr(crtc->rotation);
                    for (int o = 0; o < crtc->noutput; ++o) {
                        const RROutput output = crtc->outputs[o];
                        // The CRTC is primary when the primary output is among its outputs,
                        // whatever the position. With None as primary no output matches, and the
                        // first monitor is marked further down.
                        if (output == primary) m.primary = true;
                        m.outputs.push_back(output);
                        if (XRROutputInfo* info = XRRGetOutputInfo(dpy, res, output)) {
                            m.outputNames.emplace_back(info->name, static_cast<size_t>(info->nameLen));
                            XRRFreeOutputInfo(info);
                        }
                    }
                    m.monitorName = NameOfFirstEdid(dpy, m.outputs, edidAtom);
                    found.push_back(std::move(m));
                }
                XRRFreeCrtcInfo(crtc);
            }
            if (res) XRRFreeScreenResources(res);
        }
        // One check covers the requests of both paths. An error discards the list, since a layout
        // that changed midway could mix old and new monitors.
        if (!trap.Sync()) {
            if (connection.IsBroken()) return LostConnection(connection);
            return SetDisplayError(Win32::ERROR_GEN_FAILURE,
                                   "cannot read the monitor layout: " + trap.Describe());
        }
    }
    // The trap has ended with its block; ReadRootSize sets up its own.
    if (found.empty()) {
        uint32_t w = 0, h = 0;
        if (!ReadRootSize(connection, w, h)) return false;
        MonitorInfo m;
        m.rect = {0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h)};
        m.handle = kRootWindowMonitorHandle;
        found.push_back(std::move(m));
    }
    // The stable form keeps the XRandR order apart from the move: A, B (primary), C becomes B, A,
    // C.
    std::stable_partition(found.begin(), found.end(), [](const MonitorInfo& m) { return m.primary; });
    // The list holds at least one monitor here, as the root window fallback either added one or
    // returned.
    if (!found.front().primary) found.front().primary = true;
    monitors = std::move(found);
    return true;
}

bool GetRandrVersion(DisplayConnection& connection, int& major, int& minor) {
    major = minor = 0;
    if (connection.IsBroken()) return LostConnection(connection);
    XErrorTrap trap(connection);
    int eventBase = 0, errorBase = 0;
    const bool ok = HasRandr(connection.Native()) && XRRQueryExtension(connection.Native(), &eventBase, &errorBase) &&
                    XRRQueryVersion(connection.Native(), &major, &minor);
    // Checked before the result, so that a connection lost during the query is reported as
    // ERROR_NOT_READY and not as a missing extension.
    if (connection.IsBroken()) return LostConnection(connection);
    if (!ok) {
        major = minor = 0;
        return SetDisplayError(Win32::ERROR_NOT_SUPPORTED, "the X server lacks the RANDR extension");
    }
    return true;
}

bool ReadOutputEdid(DisplayConnection& connection, unsigned long output, std::vector<uint8_t>& edid) {
    edid.clear();
    if (connection.IsBroken()) return LostConnection(connection);
    XErrorTrap trap(connection);
    Display* dpy = connection.Native();
    const Atom edidAtom = XInternAtom(dpy, RR_PROPERTY_RANDR_EDID, True);
    const bool ok = ReadEdidBytes(dpy, output, edidAtom, edid);
    // An output that went away answers BadRROutput: no EDID.
    if (!trap.Sync() || !ok) {
        // Bytes may have been copied before the error showed up, so the output is emptied again.
        edid.clear();
        if (connection.IsBroken()) return LostConnection(connection);
        return SetDisplayError(Win32::ERROR_NOT_FOUND, "the output has no EDID");
    }
    return true;
}

// Failures give an empty string and leave the last error alone, apart from what the helpers may
// do: a caller cannot tell "no provider" from "no answer".
std::string GetFirstProviderName(DisplayConnection& connection) {
    if (connection.IsBroken()) return {};
    XErrorTrap trap(connection);
    Display* dpy = connection.Native();
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    // Providers came with RANDR 1.4. As above, HasRandr has to come first.
    if (!HasRandr(dpy) || !XRRQueryExtension(dpy, &eventBase, &errorBase) || !XRRQueryVersion(dpy, &major, &minor) ||
        !(major > 1 || minor >= 4))
        return {};
    std::string name;
    XRRProviderResources* providers = XRRGetProviderResources(dpy, connection.RootWindowId());
    if (providers && providers->nproviders > 0) {
        // XRRGetProviderInfo takes the screen resources because it sends their configuration
        // timestamp along with the request.
        XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, connection.RootWindowId());
        if (res) {
            if (XRRProviderInfo* info = XRRGetProviderInfo(dpy, res, providers->providers[0])) {
                // The length comes from the reply, so no terminating zero is relied on. The lower
                // bound of 0 keeps a negative length from turning into a huge size_t.
                if (info->name) name.assign(info->name, static_cast<size_t>(std::max(info->nameLen, 0)));
                XRRFreeProviderInfo(info);
            }
            XRRFreeScreenResources(res);
        }
    }
    if (providers) XRRFreeProviderResources(providers);
    if (!trap.Sync()) return {};
    return name;
}

}  // namespace Os
