// An owned reference to a reference-counted GLib or WebKit object. Copies
// share the object (each holds a reference); the last one to go releases it.
// Use it instead of pairing ref and unref by hand.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include <glib-object.h>
#include <webkit2/webkit2.h>

namespace quorvane::platform::gtk {

// How a type is referenced; GObject types take the default.
template <typename T>
struct RefCounting {
    static void ref(T* object) { g_object_ref(object); }
    static void unref(T* object) { g_object_unref(object); }
};
template <>
struct RefCounting<WebKitScriptMessageReply> {
    static void ref(WebKitScriptMessageReply* reply) { webkit_script_message_reply_ref(reply); }
    static void unref(WebKitScriptMessageReply* reply) { webkit_script_message_reply_unref(reply); }
};
template <>
struct RefCounting<WebKitUserScript> {
    static void ref(WebKitUserScript* script) { webkit_user_script_ref(script); }
    static void unref(WebKitUserScript* script) { webkit_user_script_unref(script); }
};
template <>
struct RefCounting<GVariant> {
    static void ref(GVariant* value) { g_variant_ref(value); }
    static void unref(GVariant* value) { g_variant_unref(value); }
};
template <>
struct RefCounting<GBytes> {
    static void ref(GBytes* bytes) { g_bytes_ref(bytes); }
    static void unref(GBytes* bytes) { g_bytes_unref(bytes); }
};

template <typename T>
class Ref {
public:
    Ref() = default;
    // Takes over a reference the caller owns (as from a `_new` function).
    static Ref adopt(T* object) { return Ref(object); }
    // Takes a reference of its own to an object someone else owns.
    static Ref retain(T* object) {
        if (object != nullptr) RefCounting<T>::ref(object);
        return Ref(object);
    }

    Ref(const Ref& other) : object_(other.object_) {
        if (object_ != nullptr) RefCounting<T>::ref(object_);
    }
    Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~Ref() {
        if (object_ != nullptr) RefCounting<T>::unref(object_);
    }

    T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    explicit Ref(T* object) : object_(object) {}
    T* object_ = nullptr;
};

// A GError that a GLib call may set: freed when it goes. Pass `out()` where
// the call takes a GError**.
class OwnedError {
public:
    OwnedError() = default;
    // Takes over an error the caller owns (as from g_error_new).
    explicit OwnedError(GError* error) : error_(error) {}
    OwnedError(OwnedError&& other) noexcept : error_(std::exchange(other.error_, nullptr)) {}
    OwnedError& operator=(OwnedError other) noexcept {
        std::swap(error_, other.error_);
        return *this;
    }
    ~OwnedError() {
        if (error_ != nullptr) g_error_free(error_);
    }

    GError** out() {
        *this = OwnedError();
        return &error_;
    }
    GError* get() const { return error_; }
    explicit operator bool() const { return error_ != nullptr; }
    // The error's message, or `fallback` when no error was set.
    std::string message(const char* fallback = "unknown error") const {
        return error_ != nullptr ? error_->message : fallback;
    }

private:
    GError* error_ = nullptr;
};

// A string GLib allocated for the caller: g_free'd when it goes.
struct GFreeDeleter {
    void operator()(gchar* text) const { g_free(text); }
};
using OwnedString = std::unique_ptr<gchar, GFreeDeleter>;

// A NULL-terminated array of strings GLib allocated for the caller (as
// g_proxy_resolver_lookup answers): g_strfreev'd when it goes.
struct GStrvDeleter {
    void operator()(gchar** strings) const { g_strfreev(strings); }
};
using OwnedStrv = std::unique_ptr<gchar*, GStrvDeleter>;

// The owned string as a std::string; empty for none.
inline std::string to_string(const OwnedString& text) { return text ? std::string(text.get()) : std::string(); }

}  // namespace quorvane::platform::gtk
