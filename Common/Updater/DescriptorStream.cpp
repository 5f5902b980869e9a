/*
 * Puts an open file descriptor behind GIO's input stream and seekable interfaces, so a GIO
 * consumer can read it and jump about in it. NewDescriptorInputStream builds the object and stores
 * the descriptor in it; GObject then calls the functions here through the tables filled in by the
 * two init functions. Reads and seeks share one piece of state, the stream's position, which a
 * read advances and a seek replaces. The descriptor's own file offset is neither used nor moved.
 */
#include "Updater/DescriptorStream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// GObject casts between the parent and this type by pointer alone, so the parent has to stay the
// first member; the class struct below follows the same rule.
struct HvDescriptorStream {
    GInputStream parent;
    int fd;
    goffset position;
};

struct HvDescriptorStreamClass {
    GInputStreamClass parent;
};

GType hv_descriptor_stream_get_type();
void hv_descriptor_stream_seekable_init(GSeekableIface* iface);

G_DEFINE_TYPE_WITH_CODE(HvDescriptorStream, hv_descriptor_stream, G_TYPE_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_SEEKABLE, hv_descriptor_stream_seekable_init))

HvDescriptorStream* Self(gpointer object) {
    return G_TYPE_CHECK_INSTANCE_CAST(object, hv_descriptor_stream_get_type(), HvDescriptorStream);
}

void SetError(GError** error, int err) {
    g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(err), std::strerror(err));
}

gssize Read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError** error) {
    HvDescriptorStream* self = Self(stream);
    for (;;) {
        // May return fewer bytes than asked, and 0 at or past the end of the file, which GIO takes
        // as end of stream. An interrupted call is repeated, and the position moves only after a
        // successful read.
        ssize_t n = ::pread(self->fd, buffer, count, static_cast<off_t>(self->position));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            SetError(error, errno);
            return -1;
        }
        self->position += n;
        return n;
    }
}

gboolean Close(GInputStream*, GCancellable*, GError**) { return TRUE; }

goffset Tell(GSeekable* seekable) { return Self(seekable)->position; }

gboolean CanSeek(GSeekable*) { return TRUE; }

gboolean Seek(GSeekable* seekable, goffset offset, GSeekType type, GCancellable*, GError** error) {
    HvDescriptorStream* self = Self(seekable);
    goffset base = 0;
    if (type == G_SEEK_CUR) {
        base = self->position;
    } else if (type == G_SEEK_END) {
        struct stat st;
        if (::fstat(self->fd, &st) != 0) {
            SetError(error, errno);
            return FALSE;
        }
        base = st.st_size;
    }
    // The overflow test comes first, so the sum is computed only when it fits. With a base of 100,
    // an offset of -100 gives position 0 and -101 is refused. A position past the end is accepted;
    // the next read there returns 0.
    if ((offset > 0 && base > G_MAXINT64 - offset) || base + offset < 0) {
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, "Seek outside the file");
        return FALSE;
    }
    self->position = base + offset;
    return TRUE;
}

gboolean CanTruncate(GSeekable*) { return FALSE; }

gboolean Truncate(GSeekable*, goffset, GCancellable*, GError** error) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "The stream is read-only");
    return FALSE;
}

void hv_descriptor_stream_seekable_init(GSeekableIface* iface) {
    iface->tell = Tell;
    iface->can_seek = CanSeek;
    iface->seek = Seek;
    iface->can_truncate = CanTruncate;
    iface->truncate_fn = Truncate;
}

void hv_descriptor_stream_class_init(HvDescriptorStreamClass* klass) {
    GInputStreamClass* input = G_INPUT_STREAM_CLASS(klass);
    input->read_fn = Read;
    input->close_fn = Close;
}

void hv_descriptor_stream_init(HvDescriptorStream* self) {
    // No descriptor until the factory sets one; a read before that fails with EBADF.
    self->fd = -1;
    self->position = 0;
}

}  // namespace

namespace Updater {

// The caller owns the returned reference and drops it with g_object_unref.
GInputStream* NewDescriptorInputStream(int fd) {
    HvDescriptorStream* stream = Self(g_object_new(hv_descriptor_stream_get_type(), nullptr));
    stream->fd = fd;
    return G_INPUT_STREAM(stream);
}

}  // namespace Updater
