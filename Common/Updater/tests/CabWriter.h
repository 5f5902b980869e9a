#pragma once
// Writes cabinets for the tests and the benchmark with libgcab, so names,
// dates and attributes can be anything (also what an installer must refuse).
#include <libgcab.h>

#include <ctime>
#include <string>
#include <vector>

namespace updatertest {

struct CabEntry {
    std::string name;  // as stored ("sub\\file")
    std::string data;
    // The date and time fields (local wall clock); year 0: 2020-01-02 03:04:06.
    int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    uint32_t attributes = 0x20;  // archive
};

// Writes `entries` as one folder (MSZIP-compressed when `compress`) to
// `path`; false when libgcab refuses.
inline bool WriteCabinet(const std::string& path, const std::vector<CabEntry>& entries, bool compress = true) {
    GCabCabinet* cabinet = gcab_cabinet_new();
    GCabFolder* folder = gcab_folder_new(compress ? GCAB_COMPRESSION_MSZIP : GCAB_COMPRESSION_NONE);
    bool ok = true;
    for (const CabEntry& e : entries) {
        GBytes* bytes = g_bytes_new(e.data.data(), e.data.size());
        GCabFile* file = gcab_file_new_with_bytes(e.name.c_str(), bytes);
        g_bytes_unref(bytes);
        GDateTime* when = e.year ? g_date_time_new_utc(e.year, e.month, e.day, e.hour, e.minute, e.second)
                                 : g_date_time_new_utc(2020, 1, 2, 3, 4, 6);
        gcab_file_set_date_time(file, when);
        g_date_time_unref(when);
        gcab_file_set_attributes(file, e.attributes);
        ok = ok && gcab_folder_add_file(folder, file, FALSE, nullptr, nullptr);
        g_object_unref(file);
    }
    ok = ok && gcab_cabinet_add_folder(cabinet, folder, nullptr);
    GFile* out = g_file_new_for_path(path.c_str());
    GFileOutputStream* stream = ok ? g_file_replace(out, nullptr, FALSE, G_FILE_CREATE_NONE, nullptr, nullptr) : nullptr;
    ok = stream && gcab_cabinet_write_simple(cabinet, G_OUTPUT_STREAM(stream), nullptr, nullptr, nullptr, nullptr);
    if (stream) {
        ok = g_output_stream_close(G_OUTPUT_STREAM(stream), nullptr, nullptr) && ok;
        g_object_unref(stream);
    }
    g_object_unref(out);
    g_object_unref(folder);
    g_object_unref(cabinet);
    return ok;
}

}  // namespace updatertest
