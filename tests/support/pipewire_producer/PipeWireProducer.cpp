/*
 * Feeds a synthetic screen picture, its damage list and a cursor into PipeWire as a video source
 * that drives the graph itself. Callers change the state in Internals under its mutex and raise
 * `wanted`; TrySend, called with the loop's lock, writes that state into a buffer, queues it and
 * starts a cycle. Callbacks on the loop's thread track streaming, the node's id and its links, and
 * wake the waiting methods. Where both locks are held, the loop's lock is taken before the mutex.
 * Start has to succeed before anything is sent, and a 5 ms timer retries what found no free
 * buffer.
 */
#include "PipeWireProducer.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/buffers.h>
#include <spa/param/param.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

namespace hvtest {

namespace {

// Serves both as SetCursor's limit and as the largest cursor metadata offered to the consumer, so
// an accepted shape fits whenever the full size was negotiated.
constexpr uint32_t kMaxCursorSide = 64;
// Counts the closing empty region too, so at most 15 rectangles are listed one by one.
constexpr size_t kMaxDamage = 16;
// The longest that Start waits for a node and Send waits for its buffer.
constexpr auto kSendBound = std::chrono::seconds(30);

// Two headers followed by packed pixels of four bytes: a 64 by 64 shape takes the headers plus
// 16384 bytes.
constexpr size_t CursorMetaSize(uint32_t w, uint32_t h) {
    return sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + size_t{w} * h * 4;
}

// Has to agree with OrderOf for the same format, default included: this value is what the consumer
// is told, OrderOf decides how the bytes are laid out.
uint32_t SpaFormat(PipeWireProducer::Format f) {
    switch (f) {
        case PipeWireProducer::Format::RGBx: return SPA_VIDEO_FORMAT_RGBx;
        case PipeWireProducer::Format::BGRA: return SPA_VIDEO_FORMAT_BGRA;
        case PipeWireProducer::Format::xRGB: return SPA_VIDEO_FORMAT_xRGB;
        default: return SPA_VIDEO_FORMAT_BGRx;
    }
}

uint32_t SpaCursorFormat(PipeWireProducer::CursorFormat f) {
    switch (f) {
        case PipeWireProducer::CursorFormat::RGBA: return SPA_VIDEO_FORMAT_RGBA;
        case PipeWireProducer::CursorFormat::ARGB: return SPA_VIDEO_FORMAT_ARGB;
        case PipeWireProducer::CursorFormat::ABGR: return SPA_VIDEO_FORMAT_ABGR;
        default: return SPA_VIDEO_FORMAT_BGRA;
    }
}

// The bytes of 0xAARRGGBB in memory order `order` (the letters of the
// format's name).
void PutPixel(uint8_t* p, uint32_t argb, const char* order) {
    // With argb 0xFF112233, the order "BGRx" gives the bytes 33 22 11 5A and "ARGB" gives FF 11 22
    // 33.
    for (int i = 0; i < 4; ++i) {
        switch (order[i]) {
            case 'A': p[i] = static_cast<uint8_t>(argb >> 24); break;
            case 'R': p[i] = static_cast<uint8_t>(argb >> 16); break;
            case 'G': p[i] = static_cast<uint8_t>(argb >> 8); break;
            case 'B': p[i] = static_cast<uint8_t>(argb); break;
            default: p[i] = 0x5A; break;  // x: filler the consumer must ignore
        }
    }
}

const char* OrderOf(PipeWireProducer::Format f) {
    switch (f) {
        case PipeWireProducer::Format::RGBx: return "RGBx";
        case PipeWireProducer::Format::BGRA: return "BGRA";
        case PipeWireProducer::Format::xRGB: return "xRGB";
        default: return "BGRx";
    }
}

// Each cursor order has an A, so a shape keeps its alpha and never gets the filler byte.
const char* OrderOf(PipeWireProducer::CursorFormat f) {
    switch (f) {
        case PipeWireProducer::CursorFormat::RGBA: return "RGBA";
        case PipeWireProducer::CursorFormat::ARGB: return "ARGB";
        case PipeWireProducer::CursorFormat::ABGR: return "ABGR";
        default: return "BGRA";
    }
}

}  // namespace

// PipeWire holds pointers into this struct (the hooks, the event tables, the callbacks' data), so
// it has to stay at one address until the destructor has removed them. The PipeWire objects are
// used under the loop's lock, the state further down under `mutex`.
struct PipeWireProducer::Internals {
    Options options;
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    spa_source* retry = nullptr;
    // Kept as a member because the listener refers to this table and does not copy it.
    pw_stream_events events{};
    // The daemon's links, for the consumers of the node.
    pw_registry* registry = nullptr;
    spa_hook registryListener{};
    pw_registry_events registryEvents{};

    // Under `mutex`: the picture (0x00RRGGBB), what changed since the last
    // buffer, the cursor.
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<uint32_t> picture;
    std::vector<Rect> damage;
    // Starts true, so the first buffer reports the whole picture as changed.
    bool wholeDamage = true;
    // `wanted` numbers the requests for a buffer and `sent` is the last one served; when they are
    // equal nothing is due.
    uint64_t wanted = 0, sent = 0;
    // Counts queued buffers. It can lag behind `sent`, since one buffer may serve several
    // requests.
    uint64_t buffers = 0;
    uint64_t pauses = 0;
    uint64_t sequence = 0;  // the last buffer's number, a lost one's included
    bool streaming = false;
    uint32_t nodeId = SPA_ID_INVALID;
    bool failed = false;
    bool haveCursor = false;
    int32_t cursorX = 0, cursorY = 0, hotX = 0, hotY = 0;
    uint32_t cursorW = 0, cursorH = 0;
    std::vector<uint32_t> cursorPixels;
    // The next buffer with enough cursor room has to carry the bitmap, not just the position.
    bool shapeDue = false;
    // Makes the firstPictureLost option act on the first start of streaming only.
    bool firstLost = false;
    bool frozen = false;
    std::set<uint32_t> links;  // the links from the node

    bool TrySend();
    void Paint(const Rect& r, uint32_t rgb);
    void FillBuffer(spa_buffer* buffer);
};

// Runs from TrySend with `mutex` held, as it reads the picture and also consumes the pending
// damage and cursor shape.
void PipeWireProducer::Internals::FillBuffer(spa_buffer* buffer) {
    const uint32_t w = options.width, h = options.height;
    spa_data& d = buffer->datas[0];
    const size_t stride = size_t{w} * 4;
    // Rows are packed without padding: 640 by 480 needs a stride of 2560 and 1228800 bytes in all.
    if (!d.data || d.maxsize < stride * h) return;
    auto* bytes = static_cast<uint8_t*>(d.data);
    const char* order = OrderOf(options.format);
    // The picture has no alpha, so it is made opaque here; that matters for BGRA, while the x
    // formats replace the byte with filler.
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) PutPixel(bytes + y * stride + x * 4, 0xFF000000u | picture[y * w + x], order);
    d.chunk->offset = 0;
    d.chunk->stride = static_cast<int32_t>(stride);
    d.chunk->size = static_cast<uint32_t>(stride * h);
    d.chunk->flags = 0;
    if (auto* header = static_cast<spa_meta_header*>(spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)))) {
        *header = spa_meta_header{};
        // The count goes on even when numbering is off; the header's number then stays 0.
        ++sequence;
        if (options.numbered) header->seq = sequence;
    }

    if (spa_meta* m = spa_buffer_find_meta(buffer, SPA_META_VideoDamage)) {
        auto* r = static_cast<spa_meta_region*>(spa_meta_first(m));
        // Checks the room before each write, since the metadata's size was negotiated and may hold
        // fewer regions than were offered.
        auto put = [&](int32_t x, int32_t y, uint32_t rw, uint32_t rh) {
            if (!spa_meta_check(r, m)) return;
            r->region = SPA_REGION(x, y, rw, rh);
            ++r;
        };
        // With 15 rectangles the list and its closing region just fill the 16 slots; from 16 on,
        // one region covering the whole picture stands in for them. With no damage at all, the
        // closing region comes first and reports no change.
        if (wholeDamage || damage.size() >= kMaxDamage) {
            put(0, 0, w, h);
        } else {
            for (const Rect& c : damage) put(c.x, c.y, static_cast<uint32_t>(c.w), static_cast<uint32_t>(c.h));
        }
        // The list ends with an empty region.
        if (spa_meta_check(r, m)) r->region = SPA_REGION(0, 0, 0, 0);
    }
    if (auto* c = static_cast<spa_meta_cursor*>(spa_buffer_find_meta_data(buffer, SPA_META_Cursor, sizeof(spa_meta_cursor)))) {
        spa_meta* m = spa_buffer_find_meta(buffer, SPA_META_Cursor);
        // Id 0 tells the consumer there is no cursor data. A hidden cursor still has id 1 and is
        // sent as an empty bitmap.
        c->id = haveCursor ? 1 : 0;
        c->flags = 0;
        c->position.x = cursorX;
        c->position.y = cursorY;
        c->hotspot.x = hotX;
        c->hotspot.y = hotY;
        c->bitmap_offset = 0;
        // A bitmap offset left at 0 means the shape has not changed, so a plain move sends only
        // the position. If the metadata is too small for the shape, `shapeDue` stays set.
        if (haveCursor && shapeDue && m->size >= CursorMetaSize(cursorW, cursorH)) {
            c->bitmap_offset = sizeof(spa_meta_cursor);
            auto* b = SPA_PTROFF(c, c->bitmap_offset, spa_meta_bitmap);
            b->format = SpaCursorFormat(options.cursorFormat);
            b->size.width = cursorW;
            b->size.height = cursorH;
            b->stride = static_cast<int32_t>(cursorW * 4);
            // A shape of none: an empty bitmap.
            b->offset = cursorW && cursorH ? sizeof(spa_meta_bitmap) : 0;
            auto* px = SPA_PTROFF(b, sizeof(spa_meta_bitmap), uint8_t);
            const char* corder = OrderOf(options.cursorFormat);
            for (size_t i = 0; i < cursorPixels.size(); ++i) PutPixel(px + i * 4, cursorPixels[i], corder);
            shapeDue = false;
        }
    }
    // Damage is relative to the previous buffer, so what was just reported must not show up in the
    // next one.
    damage.clear();
    wholeDamage = false;
}

// Returns true only if a buffer was queued and a cycle started. Send and the retry timer both come
// through here.
bool PipeWireProducer::Internals::TrySend() {
    // Called with the loop's lock. A driving source queues its buffer first,
    // then starts the graph's cycle that carries it.
    {
        std::lock_guard<std::mutex> guard(mutex);
        // A request that cannot be served now is not lost: `wanted` stays ahead of `sent` and the
        // timer tries again.
        if (!streaming || sent >= wanted || frozen) return false;
        pw_buffer* b = pw_stream_dequeue_buffer(stream);
        if (!b) return false;  // the retry timer comes back
        if (b->buffer && b->buffer->n_datas > 0) FillBuffer(b->buffer);
        pw_stream_queue_buffer(stream, b);
        ++buffers;
        // A buffer carries the full current state and so settles all requests up to now: with
        // `wanted` 7 and `sent` 4, a single buffer brings `sent` to 7.
        sent = wanted;
        changed.notify_all();
    }
    // The mutex is free again here; the loop's lock, still held by the caller, covers the stream.
    pw_stream_trigger_process(stream);
    return true;
}

PipeWireProducer::PipeWireProducer() : PipeWireProducer(Options{}) {}

PipeWireProducer::PipeWireProducer(Options options) : m_in(std::make_unique<Internals>()) {
    m_in->options = options;
    // Starts black. Widening before the multiplication keeps the pixel count from wrapping at 32
    // bits.
    m_in->picture.assign(size_t{options.width} * options.height, 0);
}

// Copes with a Start that never ran or stopped halfway, as each object is checked for null. The
// timer goes first because its callback uses the stream, and the hooks go before their objects so
// that tearing down calls nothing back.
PipeWireProducer::~PipeWireProducer() {
    Internals& in = *m_in;
    if (in.loop) {
        pw_thread_loop_lock(in.loop);
        if (in.retry) pw_loop_destroy_source(pw_thread_loop_get_loop(in.loop), in.retry);
        if (in.registry) {
            spa_hook_remove(&in.registryListener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(in.registry));
        }
        if (in.stream) {
            spa_hook_remove(&in.listener);
            pw_stream_destroy(in.stream);
        }
        if (in.core) pw_core_disconnect(in.core);
        // Stopping joins the loop's thread, which may need this lock to finish, so it has to be
        // released first.
        pw_thread_loop_unlock(in.loop);
        pw_thread_loop_stop(in.loop);
        // The context goes once the thread has ended, and before the loop it was made on.
        if (in.context) pw_context_destroy(in.context);
        pw_thread_loop_destroy(in.loop);
    }
}

// On failure it leaves what it has made so far to the destructor and puts the reason in `m_error`.
// It returns once the node has an id, which does not yet mean that a consumer is there.
bool PipeWireProducer::Start() {
    Internals& in = *m_in;
    pw_init(nullptr, nullptr);
    in.loop = pw_thread_loop_new("hv-test-source", nullptr);
    if (!in.loop) return (m_error = "cannot make a PipeWire loop"), false;
    in.context = pw_context_new(pw_thread_loop_get_loop(in.loop), nullptr, 0);
    if (!in.context || pw_thread_loop_start(in.loop) < 0) return (m_error = "cannot start a PipeWire loop"), false;
    // Held until the timer is armed, so no callback on the loop's thread sees a half-built setup.
    pw_thread_loop_lock(in.loop);
    in.core = pw_context_connect(in.context, nullptr, 0);
    if (!in.core) {
        pw_thread_loop_unlock(in.loop);
        return (m_error = "cannot connect to the PipeWire daemon"), false;
    }
    in.events.version = PW_VERSION_STREAM_EVENTS;
    in.events.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char*) {
        auto* self = static_cast<Internals*>(data);
        std::lock_guard<std::mutex> guard(self->mutex);
        if (state == PW_STREAM_STATE_ERROR) self->failed = true;
        // The id is read in these states because the daemon has made the node by then; Start waits
        // for it.
        if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING)
            self->nodeId = pw_stream_get_node_id(self->stream);
        // Any departure from streaming counts, an error included.
        if (self->streaming && state != PW_STREAM_STATE_STREAMING) ++self->pauses;
        self->streaming = state == PW_STREAM_STATE_STREAMING;
        // A consumer that comes gets the whole picture first.
        if (self->streaming) {
            self->wholeDamage = true;
            self->shapeDue = self->haveCursor;
            // With firstPictureLost, the first start only uses up number 1, so the first numbered
            // buffer to arrive carries 2 and shows a gap. Without pictureAtOnce, a first consumer
            // gets nothing until a request is made, but one that comes after a buffer was sent
            // gets the picture.
            if (self->options.firstPictureLost && !self->firstLost) {
                self->firstLost = true;
                ++self->sequence;
            } else if (self->options.pictureAtOnce || self->buffers > 0) {
                // Only asks for a buffer; the retry timer sends it.
                ++self->wanted;
            }
        }
        self->changed.notify_all();
    };
    in.events.param_changed = [](void* data, uint32_t id, const spa_pod* param) {
        auto* self = static_cast<Internals*>(data);
        // A null param means the format was withdrawn, so there is nothing to size buffers for.
        if (id != SPA_PARAM_Format || !param) return;
        const int32_t stride = static_cast<int32_t>(self->options.width * 4);
        uint8_t storage[1024];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
        const spa_pod* params[4];
        uint32_t n = 0;
        // Asks for 4 buffers, accepting 2 to 16, each with one block that holds a whole picture.
        // The data type is a bit mask, hence the shift; memfd memory can be mapped for FillBuffer
        // to write.
        params[n++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
            SPA_POD_Int(stride * static_cast<int32_t>(self->options.height)), SPA_PARAM_BUFFERS_stride,
            SPA_POD_Int(stride), SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(1 << SPA_DATA_MemFd)));
        params[n++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
            SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
        if (self->options.damage)
            params[n++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
                &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoDamage),
                SPA_PARAM_META_size,
                SPA_POD_CHOICE_RANGE_Int(sizeof(spa_meta_region) * kMaxDamage, sizeof(spa_meta_region),
                                         sizeof(spa_meta_region) * kMaxDamage)));
        // The consumer may settle on any size from a 1 by 1 shape up to the limit, which is why
        // FillBuffer compares the size before writing a bitmap.
        params[n++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
            SPA_PARAM_META_size,
            SPA_POD_CHOICE_RANGE_Int(CursorMetaSize(kMaxCursorSide, kMaxCursorSide), CursorMetaSize(1, 1),
                                     CursorMetaSize(kMaxCursorSide, kMaxCursorSide))));
        pw_stream_update_params(self->stream, params, n);
    };

    in.stream = pw_stream_new(in.core, "hv-test-source",
                              pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (!in.stream) {
        pw_thread_loop_unlock(in.loop);
        return (m_error = "cannot make a PipeWire stream"), false;
    }
    // Attached before connecting, so that no state change is missed.
    pw_stream_add_listener(in.stream, &in.listener, &in.events, &in);
    // Without a registry the source still works, but Consumers stays at 0.
    in.registry = pw_core_get_registry(in.core, PW_VERSION_REGISTRY, 0);
    if (in.registry) {
        in.registryEvents.version = PW_VERSION_REGISTRY_EVENTS;
        in.registryEvents.global = [](void* data, uint32_t id, uint32_t, const char* type, uint32_t,
                                      const spa_dict* props) {
            auto* self = static_cast<Internals*>(data);
            if (!type || std::strcmp(type, PW_TYPE_INTERFACE_Link) != 0 || !props) return;
            const char* output = spa_dict_lookup(props, PW_KEY_LINK_OUTPUT_NODE);
            std::lock_guard<std::mutex> guard(self->mutex);
            // The property is the node's id in decimal. A link counts only if it leaves this node
            // and the node's id is already known.
            if (output && self->nodeId != SPA_ID_INVALID && std::strtoul(output, nullptr, 10) == self->nodeId)
                self->links.insert(id);
            self->changed.notify_all();
        };
        in.registryEvents.global_remove = [](void* data, uint32_t id) {
            auto* self = static_cast<Internals*>(data);
            std::lock_guard<std::mutex> guard(self->mutex);
            // Removals arrive for globals of all kinds; erasing an id that is not in the set does
            // nothing.
            self->links.erase(id);
            self->changed.notify_all();
        };
        pw_registry_add_listener(in.registry, &in.registryListener, &in.registryEvents, &in);
    }
    uint8_t storage[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    spa_rectangle size = SPA_RECTANGLE(in.options.width, in.options.height);
    // A rate of 0/1 declares a variable frame rate: buffers come when something changes.
    spa_fraction rate = SPA_FRACTION(0, 1);
    const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_Id(SpaFormat(in.options.format)), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)))};
    // As a driver the stream runs a cycle only when triggered, and mapped buffers give FillBuffer
    // a pointer to write to. The result is checked later, after the loop's lock is released.
    const int rc = pw_stream_connect(in.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                                     static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS),
                                     params, 1);
    // A change that found no free buffer is tried again.
    in.retry = pw_loop_add_timer(
        pw_thread_loop_get_loop(in.loop),
        [](void* data, uint64_t) {
            auto* self = static_cast<Internals*>(data);
            bool streaming = false;
            {
                // Scoped because TrySend locks the same mutex, which cannot be locked twice by one
                // thread.
                std::lock_guard<std::mutex> guard(self->mutex);
                streaming = self->streaming;
            }
            if (self->TrySend() || !streaming) return;
            // A buffer queued before the stream could send it goes with the
            // next cycle. Only then: a cycle without a buffer would take the
            // one the consumer has not picked up yet away from it.
            pw_time time{};
            if (pw_stream_get_time_n(self->stream, &time, sizeof time) == 0 && time.queued_buffers > 0)
                pw_stream_trigger_process(self->stream);
        },
        &in);
    // 5000000 ns, so it first fires after 5 ms and then every 5 ms.
    timespec first{0, 5000000}, every{0, 5000000};
    pw_loop_update_timer(pw_thread_loop_get_loop(in.loop), in.retry, &first, &every, false);
    pw_thread_loop_unlock(in.loop);
    if (rc < 0) return (m_error = "cannot connect the PipeWire stream"), false;
    // The loop's lock is released by now; the callbacks that set the id or the failure could not
    // run otherwise.
    std::unique_lock<std::mutex> lock(in.mutex);
    if (!in.changed.wait_for(lock, kSendBound, [&] { return in.nodeId != SPA_ID_INVALID || in.failed; }) ||
        in.failed)
        return (m_error = "the PipeWire stream got no node"), false;
    return true;
}

uint32_t PipeWireProducer::NodeId() const {
    std::lock_guard<std::mutex> guard(m_in->mutex);
    return m_in->nodeId;
}

// Streaming alone is not enough: a picture requested by the consumer's arrival must have been
// queued as well.
bool PipeWireProducer::WaitForConsumer(std::chrono::milliseconds bound) {
    Internals& in = *m_in;
    std::unique_lock<std::mutex> lock(in.mutex);
    return in.changed.wait_for(lock, bound, [&] { return in.streaming && in.sent >= in.wanted; });
}

// True at once if nothing has streamed yet.
bool PipeWireProducer::WaitForPause(std::chrono::milliseconds bound) {
    Internals& in = *m_in;
    std::unique_lock<std::mutex> lock(in.mutex);
    return in.changed.wait_for(lock, bound, [&] { return !in.streaming; });
}

// Counts links, so a consumer linked twice would count as two.
size_t PipeWireProducer::Consumers() const {
    std::lock_guard<std::mutex> guard(m_in->mutex);
    return m_in->links.size();
}

// Waits for exactly `count`, so it also serves to wait for consumers to leave, with 0 for the last
// one.
bool PipeWireProducer::WaitForConsumers(size_t count, std::chrono::milliseconds bound) {
    Internals& in = *m_in;
    std::unique_lock<std::mutex> lock(in.mutex);
    return in.changed.wait_for(lock, bound, [&] { return in.links.size() == count; });
}

// Cannot be undone, as nothing sets the flag back. Later changes still reach the picture, but Send
// then waits its full bound and returns false.
void PipeWireProducer::Freeze() {
    std::lock_guard<std::mutex> guard(m_in->mutex);
    m_in->frozen = true;
}

// Blocks until a buffer that covers this request is queued, which may take until a consumer
// streams; true does not mean that the consumer has read it. It needs the loop made by Start and
// must not run on the loop's thread, which has to stay free to retry.
bool PipeWireProducer::Send() {
    Internals& in = *m_in;
    uint64_t mine = 0;
    {
        std::lock_guard<std::mutex> guard(in.mutex);
        // Remembering its own number lets the call return once that is served, even if others
        // raise `wanted` meanwhile.
        mine = ++in.wanted;
    }
    // Taken only after the mutex is released: callbacks hold this lock when they ask for the
    // mutex, so the opposite order could deadlock.
    pw_thread_loop_lock(in.loop);
    in.TrySend();
    pw_thread_loop_unlock(in.loop);
    std::unique_lock<std::mutex> lock(in.mutex);
    return in.changed.wait_for(lock, kSendBound, [&] { return in.sent >= mine; });
}

bool PipeWireProducer::Fill(uint32_t rgb) {
    {
        std::lock_guard<std::mutex> guard(m_in->mutex);
        std::fill(m_in->picture.begin(), m_in->picture.end(), rgb & 0xFFFFFFu);
        // Overrides any rectangles still pending, which are dropped with the next buffer.
        m_in->wholeDamage = true;
    }
    return Send();
}

void PipeWireProducer::Internals::Paint(const Rect& r, uint32_t rgb) {
    const int32_t w = static_cast<int32_t>(options.width), h = static_cast<int32_t>(options.height);
    // Clips to the picture: at width 100, x 90 with w 20 paints columns 90 to 99, and x -5 with w
    // 10 paints 0 to 4. A rectangle wholly outside paints nothing.
    const int32_t x0 = std::clamp(r.x, 0, w), y0 = std::clamp(r.y, 0, h);
    const int32_t x1 = std::clamp(r.x + r.w, 0, w), y1 = std::clamp(r.y + r.h, 0, h);
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x) picture[size_t(y) * w + x] = rgb & 0xFFFFFFu;
}

bool PipeWireProducer::Draw(Rect r, uint32_t rgb) { return DrawMany({r}, rgb); }

// Paints in order and sends everything in one buffer. The damage keeps the rectangles as passed;
// only the painting is clipped.
bool PipeWireProducer::DrawMany(const std::vector<Rect>& rects, uint32_t rgb) {
    {
        std::lock_guard<std::mutex> guard(m_in->mutex);
        for (const Rect& r : rects) {
            m_in->Paint(r, rgb);
            m_in->damage.push_back(r);
        }
    }
    return Send();
}

// Keeps painting and reporting apart, so a buffer can report more, less or something other than
// what changed.
bool PipeWireProducer::DrawReporting(const std::vector<Rect>& drawn, uint32_t rgb, const std::vector<Rect>& reported) {
    {
        std::lock_guard<std::mutex> guard(m_in->mutex);
        for (const Rect& r : drawn) m_in->Paint(r, rgb);
        m_in->damage.insert(m_in->damage.end(), reported.begin(), reported.end());
    }
    return Send();
}

// Sends nothing by itself: the change and its damage wait for the next buffer, whatever asks for
// it.
void PipeWireProducer::Paint(Rect r, uint32_t rgb) {
    std::lock_guard<std::mutex> guard(m_in->mutex);
    m_in->Paint(r, rgb);
    m_in->damage.push_back(r);
}

// Acts as if a buffer had been sent and dropped: after number 7 this uses up 8 and the next buffer
// carries 9. The pixels stay in the picture, so that buffer contains them without reporting them.
// Damage left over from earlier Paint calls is dropped too.
void PipeWireProducer::DrawLost(Rect r, uint32_t rgb) {
    std::lock_guard<std::mutex> guard(m_in->mutex);
    m_in->Paint(r, rgb);
    // The lost buffer reported this change; the next one reports its own.
    m_in->damage.clear();
    m_in->wholeDamage = false;
    ++m_in->sequence;
}

// Leaves `shapeDue` alone, so the consumer goes on with the shape it already has.
bool PipeWireProducer::MoveCursor(int32_t x, int32_t y) {
    {
        std::lock_guard<std::mutex> guard(m_in->mutex);
        m_in->haveCursor = true;
        m_in->cursorX = x;
        m_in->cursorY = y;
    }
    return Send();
}

bool PipeWireProducer::SetCursor(int32_t x, int32_t y, uint32_t width, uint32_t height, int32_t hotX, int32_t hotY,
                                 std::vector<uint32_t> argb) {
    // Refuses before touching any state. A size of 0 with no pixels passes and acts as an empty
    // shape.
    if (width > kMaxCursorSide || height > kMaxCursorSide || argb.size() != size_t{width} * height) return false;
    {
        std::lock_guard<std::mutex> guard(m_in->mutex);
        m_in->haveCursor = true;
        m_in->cursorX = x;
        m_in->cursorY = y;
        m_in->cursorW = width;
        m_in->cursorH = height;
        m_in->hotX = hotX;
        m_in->hotY = hotY;
        m_in->cursorPixels = std::move(argb);
        m_in->shapeDue = true;
    }
    return Send();
}

bool PipeWireProducer::HideCursor() {
    {
        std::lock_guard<std::mutex> guard(m_in->mutex);
        // Stays true, because the consumer has to receive the empty bitmap to drop the old shape;
        // with id 0 it would see no cursor data at all.
        m_in->haveCursor = true;
        m_in->cursorW = m_in->cursorH = 0;
        m_in->cursorPixels.clear();
        m_in->shapeDue = true;
    }
    return Send();
}

uint64_t PipeWireProducer::Pauses() const {
    std::lock_guard<std::mutex> guard(m_in->mutex);
    return m_in->pauses;
}

uint64_t PipeWireProducer::BuffersSent() const {
    std::lock_guard<std::mutex> guard(m_in->mutex);
    return m_in->buffers;
}

}  // namespace hvtest
