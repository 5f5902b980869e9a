/*
 * Connects a PipeWire input stream to one node and hands the colour of a single pixel per usable
 * buffer to a callback. Start builds loop, context, core and stream in that order, offers the
 * picture formats, then blocks until the stream's state callback reports streaming or an error.
 * Once a format is agreed, the parameter callback answers with the buffer layout and stores what
 * the pixel reading needs. Three threads meet here: the caller's, the loop's and the realtime one;
 * a mutex guards the state and the buffer count, and atomics carry the format across.
 */
#include "TrivialCastReader.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/buffers.h>
#include <spa/param/param.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

namespace capturebench {

// Its address goes to PipeWire as the callbacks' data pointer, so it has to stay put and outlive
// the stream.
struct TrivialCastReader::Internals {
    uint32_t x = 0, y = 0;
    OnBuffer onBuffer;
    Options options;
    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    pw_stream* stream = nullptr;
    spa_hook listener{};
    // The stream keeps a pointer to this table rather than a copy, which is why it lives here and
    // not on Start's stack.
    pw_stream_events events{};

    std::mutex mutex;
    std::condition_variable changed;
    bool streaming = false, failed = false;
    uint32_t buffers = 0;
    // The negotiated picture (set on the loop's thread, read on the realtime one).
    std::atomic<uint32_t> format{0}, width{0};
};

TrivialCastReader::TrivialCastReader(uint32_t x, uint32_t y, OnBuffer onBuffer) : m_in(std::make_unique<Internals>()) {
    m_in->x = x;
    m_in->y = y;
    m_in->onBuffer = std::move(onBuffer);
}

TrivialCastReader::~TrivialCastReader() {
    Internals& in = *m_in;
    // Start may have stopped at any step, so each object is released only if it was made.
    if (!in.loop) return;
    pw_thread_loop_lock(in.loop);
    if (in.stream) {
        // With the listener gone first, destroying the stream can no longer call back into
        // Internals.
        spa_hook_remove(&in.listener);
        pw_stream_destroy(in.stream);
    }
    if (in.core) pw_core_disconnect(in.core);
    // Stopping joins the loop's thread, which needs this lock to finish its work; stopping while
    // holding it would deadlock.
    pw_thread_loop_unlock(in.loop);
    pw_thread_loop_stop(in.loop);
    if (in.context) pw_context_destroy(in.context);
    pw_thread_loop_destroy(in.loop);
}

uint32_t TrivialCastReader::Buffers() const {
    std::lock_guard<std::mutex> guard(m_in->mutex);
    return m_in->buffers;
}

// On failure whatever was already made stays in Internals, and the destructor releases it.
bool TrivialCastReader::Start(uint32_t nodeId, Options options) {
    Internals& in = *m_in;
    in.options = options;
    pw_init(nullptr, nullptr);
    in.loop = pw_thread_loop_new("trivial-cast", nullptr);
    if (!in.loop) return (m_error = "cannot make a PipeWire loop"), false;
    in.context = pw_context_new(pw_thread_loop_get_loop(in.loop), nullptr, 0);
    if (!in.context || pw_thread_loop_start(in.loop) < 0) return (m_error = "cannot start a PipeWire loop"), false;
    // The loop's thread is running from here on, so calls on the core and the stream need its
    // lock.
    pw_thread_loop_lock(in.loop);
    in.core = pw_context_connect(in.context, nullptr, 0);
    if (!in.core) {
        pw_thread_loop_unlock(in.loop);
        return (m_error = "cannot connect to PipeWire"), false;
    }
    in.events.version = PW_VERSION_STREAM_EVENTS;
    in.events.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char*) {
        auto* self = static_cast<Internals*>(data);
        std::lock_guard<std::mutex> guard(self->mutex);
        self->streaming = state == PW_STREAM_STATE_STREAMING;
        // An error sticks, while streaming follows the latest state and turns false again on a
        // pause.
        if (state == PW_STREAM_STATE_ERROR) self->failed = true;
        self->changed.notify_all();
    };
    in.events.add_buffer = [](void* data, pw_buffer*) {
        auto* self = static_cast<Internals*>(data);
        std::lock_guard<std::mutex> guard(self->mutex);
        ++self->buffers;
    };
    in.events.remove_buffer = [](void* data, pw_buffer*) {
        auto* self = static_cast<Internals*>(data);
        std::lock_guard<std::mutex> guard(self->mutex);
        --self->buffers;
    };
    in.events.param_changed = [](void* data, uint32_t id, const spa_pod* param) {
        auto* self = static_cast<Internals*>(data);
        // A null param means the format was cleared; the last format and width are then kept.
        if (id != SPA_PARAM_Format || !param) return;
        spa_video_info_raw info{};
        if (spa_format_video_raw_parse(param, &info) < 0) return;
        self->format = info.format;
        self->width = info.size.width;
        const int32_t stride = static_cast<int32_t>(info.size.width * 4);
        // Room for a 64 x 64 cursor picture at 4 bytes a pixel (16384 bytes) behind the two
        // headers that describe it.
        const int32_t cursor = static_cast<int32_t>(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + 64 * 64 * 4);
        // The pods built below lie inside this array, so it must live until the update call has
        // returned.
        uint8_t storage[1024];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
        const spa_pod* params[3];
        // One block of packed 4-byte pixels: 1920 x 1080 gives a stride of 7680 and a size of
        // 8294400 bytes.
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
            SPA_POD_CHOICE_RANGE_Int(self->options.buffers, 2, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
            SPA_PARAM_BUFFERS_size, SPA_POD_Int(stride * static_cast<int32_t>(info.size.height)),
            SPA_PARAM_BUFFERS_stride, SPA_POD_Int(stride), SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
        params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
            SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
        // The cursor as the sharing side asks for it, so the compositor does
        // the same work for both.
        params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
            SPA_PARAM_META_size, SPA_POD_CHOICE_RANGE_Int(cursor, cursor, cursor)));
        pw_stream_update_params(self->stream, params, 3);
    };
    in.events.process = [](void* data) {
        auto* self = static_cast<Internals*>(data);
        // Empties the queue on each call. Buffers that fail the checks are still queued back, or
        // the stream would run out of them.
        while (pw_buffer* b = pw_stream_dequeue_buffer(self->stream)) {
            spa_buffer* buffer = b->buffer;
            const spa_data& d = buffer->datas[0];
            const auto* header = static_cast<const spa_meta_header*>(
                spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)));
            if (d.data && d.chunk && d.chunk->size > 0) {
                // A chunk without a positive stride is taken as tightly packed rows of the
                // negotiated width.
                const size_t stride = d.chunk->stride > 0 ? static_cast<size_t>(d.chunk->stride) : size_t{self->width} * 4;
                // For x = 10, y = 2 and a stride of 7680 this is 15360 + 40 = 15400 bytes past the
                // chunk's offset. The check below drops a pixel whose 4 bytes would end beyond the
                // mapped memory.
                const size_t at = d.chunk->offset + self->y * stride + size_t{self->x} * 4;
                if (at + 4 <= d.maxsize) {
                    const uint8_t* p = static_cast<const uint8_t*>(d.data) + at;
                    // B, G, R in memory for the BGRx and BGRA the compositor sends.
                    const bool bgr = self->format == SPA_VIDEO_FORMAT_BGRx || self->format == SPA_VIDEO_FORMAT_BGRA;
                    // Bytes 11 22 33 (hex) in memory become 0x332211 for the BGR orders and
                    // 0x112233 otherwise.
                    const uint32_t marker = bgr ? (uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0])
                                                : (uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]);
                    // The buffer is still held during the callback, so a slow one delays its
                    // return to the compositor.
                    self->onBuffer(marker, header ? header->pts : 0);
                }
            }
            pw_stream_queue_buffer(self->stream, b);
        }
    };
    in.stream = pw_stream_new(in.core, "trivial-cast",
                              pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (!in.stream) {
        pw_thread_loop_unlock(in.loop);
        return (m_error = "cannot make a PipeWire stream"), false;
    }
    pw_stream_add_listener(in.stream, &in.listener, &in.events, &in);
    uint8_t storage[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(storage, sizeof storage);
    spa_rectangle size = SPA_RECTANGLE(1920, 1080), minSize = SPA_RECTANGLE(1, 1), maxSize = SPA_RECTANGLE(16384, 16384);
    // A rate of 0/1 stands for a variable frame rate, so it is both the default and the lower
    // bound.
    spa_fraction any = SPA_FRACTION(0, 1), most = SPA_FRACTION(1000, 1);
    spa_fraction top = SPA_FRACTION(static_cast<uint32_t>(options.maxFramerate), 1);
    spa_pod_frame object;
    // The object stays open until the pop below, so that the optional maximum rate can still be
    // added.
    spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    // The first value of an enum choice is its default, hence BGRx twice: three values, two
    // distinct formats.
    spa_pod_builder_add(&b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
                        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
                        SPA_POD_CHOICE_ENUM_Id(3, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA),
                        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &minSize, &maxSize),
                        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&any, &any, &most), 0);
    // A limit of 60 offers 0/1 to 60/1 and prefers 60/1; with 0 the property is left out
    // altogether.
    if (options.maxFramerate > 0)
        spa_pod_builder_add(&b, SPA_FORMAT_VIDEO_maxFramerate, SPA_POD_CHOICE_RANGE_Fraction(&top, &any, &top), 0);
    const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object))};
    // MAP_BUFFERS makes the pixel memory readable through the data pointer, and RT_PROCESS runs
    // the process callback on the realtime thread.
    const int rc = pw_stream_connect(
        in.stream, PW_DIRECTION_INPUT, nodeId,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS | PW_STREAM_FLAG_RT_PROCESS),
        params, 1);
    // Must come before the wait: the state callback runs on the loop's thread, which cannot
    // proceed while this lock is held.
    pw_thread_loop_unlock(in.loop);
    if (rc < 0) return (m_error = "cannot connect to node " + std::to_string(nodeId)), false;
    std::unique_lock<std::mutex> lock(in.mutex);
    // Either flag ends the wait early, so failure is tested again afterwards; a timeout after 10
    // seconds gives the same error.
    if (!in.changed.wait_for(lock, std::chrono::seconds(10), [&] { return in.streaming || in.failed; }) || in.failed)
        return (m_error = "the stream does not start"), false;
    return true;
}

}  // namespace capturebench
