#pragma once

#include <glib-object.h>

#include <memory>

namespace varnelo::glib {

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct GBytesUnref {
    void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
struct GVariantUnref {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
struct GChecksumFree {
    void operator()(GChecksum* checksum) const { g_checksum_free(checksum); }
};
struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
struct GStrvFree {
    void operator()(char** strings) const { g_strfreev(strings); }
};

// An owned reference to a GObject of type T. Not for a GtkWidget that is
// still floating: its container takes that reference.
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;
using GChecksumPtr = std::unique_ptr<GChecksum, GChecksumFree>;
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
using GCharPtr = std::unique_ptr<char, GFree>;
using GStrvPtr = std::unique_ptr<char*, GStrvFree>;

}  // namespace varnelo::glib
