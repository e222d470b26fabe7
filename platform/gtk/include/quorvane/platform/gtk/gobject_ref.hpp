// One owned reference to a GObject, released when the handle goes.
#pragma once

#include <utility>

#include <glib-object.h>

namespace quorvane::platform::gtk {

template <typename T>
class GObjectRef {
public:
    GObjectRef() = default;
    // Takes over a reference the caller owns (such as a `_new` result).
    static GObjectRef adopt(T* object) { return GObjectRef(object); }
    // Adds a reference of its own to a borrowed object.
    static GObjectRef retain(T* object) {
        if (object != nullptr) g_object_ref(object);
        return GObjectRef(object);
    }

    GObjectRef(const GObjectRef& other) : object_(other.object_) {
        if (object_ != nullptr) g_object_ref(object_);
    }
    GObjectRef(GObjectRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    GObjectRef& operator=(GObjectRef other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~GObjectRef() {
        if (object_ != nullptr) g_object_unref(object_);
    }

    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    explicit GObjectRef(T* object) : object_(object) {}
    T* object_ = nullptr;
};

}  // namespace quorvane::platform::gtk
