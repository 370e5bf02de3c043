#pragma once

#include <glib-object.h>

#include <memory>

// Owning handles for GLib things, so every reference the backend takes is
// released on every way out.

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};

template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller already owns ("transfer full").
template <class T>
GObjectPtr<T> adopt(T* object) {
    return GObjectPtr<T>(object);
}

// Takes a new reference to an object owned elsewhere.
template <class T>
GObjectPtr<T> retain(T* object) {
    if (object) g_object_ref(object);
    return GObjectPtr<T>(object);
}

struct GFreeDeleter {
    void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct GErrorDeleter {
    void operator()(GError* error) const {
        if (error) g_error_free(error);
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// Fills a GErrorPtr through a GError** out-parameter.
class GErrorOut {
public:
    explicit GErrorOut(GErrorPtr& target) : target_(target) {}
    ~GErrorOut() { target_.reset(error_); }
    operator GError**() { return &error_; }

private:
    GErrorPtr& target_;
    GError* error_ = nullptr;
};
