#pragma once

// Owners for the C handles of GLib, GTK and WebKit, so that every reference
// taken is released on every path.

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <string>

namespace velmor::framework {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object)
            g_object_unref(object);
    }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference that the caller already owns.
template <class T>
GObjectPtr<T> adopt(T* object) {
    return GObjectPtr<T>(object);
}
// Takes a new reference of its own.
template <class T>
GObjectPtr<T> retain(T* object) {
    if (object)
        g_object_ref(object);
    return GObjectPtr<T>(object);
}

struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

struct GErrorFree {
    void operator()(GError* error) const {
        if (error)
            g_error_free(error);
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GBytesUnref {
    void operator()(GBytes* bytes) const {
        if (bytes)
            g_bytes_unref(bytes);
    }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

inline std::string error_text(const GErrorPtr& error) {
    return error && error->message ? std::string(error->message) : std::string("unknown error");
}

}  // namespace velmor::framework
