// The PulseAudio client functions this library calls, forwarded to
// libpulse.so.0, which is opened on the first of them (see
// OsLayer/LazyLibrary.h): a program that never touches sound never loads
// the sound client and the codecs it pulls in. The prototypes are the
// library's own (its headers declare each of these functions).
#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>
#include <pulse/thread-mainloop.h>

#include "OsLayer/LazyLibrary.h"

namespace {
Os::LazyLibrary g_Pulse("libpulse.so.0");
}  // namespace

#define HV_PULSE(name) HV_LAZY_CALL(g_Pulse, name)

extern "C" {

pa_channel_map* pa_channel_map_init(pa_channel_map* a0) { return HV_PULSE(pa_channel_map_init)(a0); }
pa_channel_map* pa_channel_map_parse(pa_channel_map* a0, const char* a1) {
    return HV_PULSE(pa_channel_map_parse)(a0, a1);
}
char* pa_channel_map_snprint(char* a0, size_t a1, const pa_channel_map* a2) {
    return HV_PULSE(pa_channel_map_snprint)(a0, a1, a2);
}
int pa_channel_map_valid(const pa_channel_map* a0) { return HV_PULSE(pa_channel_map_valid)(a0); }
int pa_context_connect(pa_context* a0, const char* a1, pa_context_flags_t a2, const pa_spawn_api* a3) {
    return HV_PULSE(pa_context_connect)(a0, a1, a2, a3);
}
void pa_context_disconnect(pa_context* a0) { HV_PULSE(pa_context_disconnect)(a0); }
int pa_context_errno(const pa_context* a0) { return HV_PULSE(pa_context_errno)(a0); }
pa_operation* pa_context_get_server_info(pa_context* a0, pa_server_info_cb_t a1, void* a2) {
    return HV_PULSE(pa_context_get_server_info)(a0, a1, a2);
}
pa_operation* pa_context_get_sink_info_by_name(pa_context* a0, const char* a1, pa_sink_info_cb_t a2, void* a3) {
    return HV_PULSE(pa_context_get_sink_info_by_name)(a0, a1, a2, a3);
}
pa_context_state_t pa_context_get_state(const pa_context* a0) { return HV_PULSE(pa_context_get_state)(a0); }
pa_context* pa_context_new(pa_mainloop_api* a0, const char* a1) { return HV_PULSE(pa_context_new)(a0, a1); }
pa_time_event* pa_context_rttime_new(const pa_context* a0, pa_usec_t a1, pa_time_event_cb_t a2, void* a3) {
    return HV_PULSE(pa_context_rttime_new)(a0, a1, a2, a3);
}
void pa_context_set_state_callback(pa_context* a0, pa_context_notify_cb_t a1, void* a2) {
    HV_PULSE(pa_context_set_state_callback)(a0, a1, a2);
}
void pa_context_set_subscribe_callback(pa_context* a0, pa_context_subscribe_cb_t a1, void* a2) {
    HV_PULSE(pa_context_set_subscribe_callback)(a0, a1, a2);
}
pa_operation* pa_context_subscribe(pa_context* a0, pa_subscription_mask_t a1, pa_context_success_cb_t a2, void* a3) {
    return HV_PULSE(pa_context_subscribe)(a0, a1, a2, a3);
}
void pa_context_unref(pa_context* a0) { HV_PULSE(pa_context_unref)(a0); }
size_t pa_frame_size(const pa_sample_spec* a0) { return HV_PULSE(pa_frame_size)(a0); }
void pa_operation_cancel(pa_operation* a0) { HV_PULSE(pa_operation_cancel)(a0); }
pa_operation_state_t pa_operation_get_state(const pa_operation* a0) { return HV_PULSE(pa_operation_get_state)(a0); }
void pa_operation_set_state_callback(pa_operation* a0, pa_operation_notify_cb_t a1, void* a2) {
    HV_PULSE(pa_operation_set_state_callback)(a0, a1, a2);
}
void pa_operation_unref(pa_operation* a0) { HV_PULSE(pa_operation_unref)(a0); }
pa_usec_t pa_rtclock_now() { return HV_PULSE(pa_rtclock_now)(); }
char* pa_sample_spec_snprint(char* a0, size_t a1, const pa_sample_spec* a2) {
    return HV_PULSE(pa_sample_spec_snprint)(a0, a1, a2);
}
int pa_sample_spec_valid(const pa_sample_spec* a0) { return HV_PULSE(pa_sample_spec_valid)(a0); }
int pa_stream_connect_playback(pa_stream* a0, const char* a1, const pa_buffer_attr* a2, pa_stream_flags_t a3,
                               const pa_cvolume* a4, pa_stream* a5) {
    return HV_PULSE(pa_stream_connect_playback)(a0, a1, a2, a3, a4, a5);
}
int pa_stream_connect_record(pa_stream* a0, const char* a1, const pa_buffer_attr* a2, pa_stream_flags_t a3) {
    return HV_PULSE(pa_stream_connect_record)(a0, a1, a2, a3);
}
int pa_stream_disconnect(pa_stream* a0) { return HV_PULSE(pa_stream_disconnect)(a0); }
pa_operation* pa_stream_drain(pa_stream* a0, pa_stream_success_cb_t a1, void* a2) {
    return HV_PULSE(pa_stream_drain)(a0, a1, a2);
}
int pa_stream_drop(pa_stream* a0) { return HV_PULSE(pa_stream_drop)(a0); }
const pa_buffer_attr* pa_stream_get_buffer_attr(pa_stream* a0) { return HV_PULSE(pa_stream_get_buffer_attr)(a0); }
int pa_stream_get_latency(pa_stream* a0, pa_usec_t* a1, int* a2) { return HV_PULSE(pa_stream_get_latency)(a0, a1, a2); }
pa_stream_state_t pa_stream_get_state(const pa_stream* a0) { return HV_PULSE(pa_stream_get_state)(a0); }
pa_stream* pa_stream_new(pa_context* a0, const char* a1, const pa_sample_spec* a2, const pa_channel_map* a3) {
    return HV_PULSE(pa_stream_new)(a0, a1, a2, a3);
}
int pa_stream_peek(pa_stream* a0, const void** a1, size_t* a2) { return HV_PULSE(pa_stream_peek)(a0, a1, a2); }
size_t pa_stream_readable_size(const pa_stream* a0) { return HV_PULSE(pa_stream_readable_size)(a0); }
void pa_stream_set_read_callback(pa_stream* a0, pa_stream_request_cb_t a1, void* a2) {
    HV_PULSE(pa_stream_set_read_callback)(a0, a1, a2);
}
void pa_stream_set_state_callback(pa_stream* a0, pa_stream_notify_cb_t a1, void* a2) {
    HV_PULSE(pa_stream_set_state_callback)(a0, a1, a2);
}
void pa_stream_set_underflow_callback(pa_stream* a0, pa_stream_notify_cb_t a1, void* a2) {
    HV_PULSE(pa_stream_set_underflow_callback)(a0, a1, a2);
}
void pa_stream_set_write_callback(pa_stream* a0, pa_stream_request_cb_t a1, void* a2) {
    HV_PULSE(pa_stream_set_write_callback)(a0, a1, a2);
}
void pa_stream_unref(pa_stream* a0) { HV_PULSE(pa_stream_unref)(a0); }
pa_operation* pa_stream_update_timing_info(pa_stream* a0, pa_stream_success_cb_t a1, void* a2) {
    return HV_PULSE(pa_stream_update_timing_info)(a0, a1, a2);
}
size_t pa_stream_writable_size(const pa_stream* a0) { return HV_PULSE(pa_stream_writable_size)(a0); }
int pa_stream_write(pa_stream* a0, const void* a1, size_t a2, pa_free_cb_t a3, int64_t a4, pa_seek_mode_t a5) {
    return HV_PULSE(pa_stream_write)(a0, a1, a2, a3, a4, a5);
}
const char* pa_strerror(int a0) { return HV_PULSE(pa_strerror)(a0); }
void pa_threaded_mainloop_free(pa_threaded_mainloop* a0) { HV_PULSE(pa_threaded_mainloop_free)(a0); }
pa_mainloop_api* pa_threaded_mainloop_get_api(pa_threaded_mainloop* a0) {
    return HV_PULSE(pa_threaded_mainloop_get_api)(a0);
}
int pa_threaded_mainloop_in_thread(pa_threaded_mainloop* a0) { return HV_PULSE(pa_threaded_mainloop_in_thread)(a0); }
void pa_threaded_mainloop_lock(pa_threaded_mainloop* a0) { HV_PULSE(pa_threaded_mainloop_lock)(a0); }
pa_threaded_mainloop* pa_threaded_mainloop_new() { return HV_PULSE(pa_threaded_mainloop_new)(); }
void pa_threaded_mainloop_set_name(pa_threaded_mainloop* a0, const char* a1) {
    HV_PULSE(pa_threaded_mainloop_set_name)(a0, a1);
}
void pa_threaded_mainloop_signal(pa_threaded_mainloop* a0, int a1) { HV_PULSE(pa_threaded_mainloop_signal)(a0, a1); }
int pa_threaded_mainloop_start(pa_threaded_mainloop* a0) { return HV_PULSE(pa_threaded_mainloop_start)(a0); }
void pa_threaded_mainloop_stop(pa_threaded_mainloop* a0) { HV_PULSE(pa_threaded_mainloop_stop)(a0); }
void pa_threaded_mainloop_unlock(pa_threaded_mainloop* a0) { HV_PULSE(pa_threaded_mainloop_unlock)(a0); }
void pa_threaded_mainloop_wait(pa_threaded_mainloop* a0) { HV_PULSE(pa_threaded_mainloop_wait)(a0); }
size_t pa_usec_to_bytes(pa_usec_t a0, const pa_sample_spec* a1) { return HV_PULSE(pa_usec_to_bytes)(a0, a1); }

}  // extern "C"
