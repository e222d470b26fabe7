#pragma once

// A callable that owns what it captures and can be moved but not copied: the
// type of every job, reply sink and completion handler in the shell. It is
// ours rather than quorvane::UniqueFunction because not every C++ library
// (Apple's among them) has that one yet; it needs only C++20.

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace quorvane {

template <class Signature>
class UniqueFunction;

template <class R, class... Args>
class UniqueFunction<R(Args...)> {
public:
    UniqueFunction() noexcept = default;
    UniqueFunction(std::nullptr_t) noexcept {}

    template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, UniqueFunction> &&
             std::is_invocable_r_v<R, std::decay_t<F>&, Args...>)
        UniqueFunction(F&& f) {  // NOLINT(google-explicit-constructor): stands in for a lambda
        using Held = std::decay_t<F>;
        if constexpr (std::is_pointer_v<Held> || std::is_member_pointer_v<Held>) {
            if (f == nullptr) return;
        }
        callable_ = std::make_unique<Model<Held>>(std::forward<F>(f));
    }

    UniqueFunction(UniqueFunction&&) noexcept = default;
    UniqueFunction& operator=(UniqueFunction&&) noexcept = default;
    UniqueFunction(const UniqueFunction&) = delete;
    UniqueFunction& operator=(const UniqueFunction&) = delete;

    UniqueFunction& operator=(std::nullptr_t) noexcept {
        callable_.reset();
        return *this;
    }

    ~UniqueFunction() = default;

    explicit operator bool() const noexcept { return callable_ != nullptr; }

    // Calling an empty one is a programming error, as with std::function; it
    // ends the program rather than running on with a dangling job.
    R operator()(Args... args) {
        if (!callable_) std::terminate();
        return callable_->call(std::forward<Args>(args)...);
    }

private:
    struct Concept {
        virtual ~Concept() = default;
        virtual R call(Args&&... args) = 0;
    };

    template <class F>
    struct Model final : Concept {
        template <class G>
        explicit Model(G&& g) : f(std::forward<G>(g)) {}
        R call(Args&&... args) override {
            if constexpr (std::is_void_v<R>)
                std::invoke(f, std::forward<Args>(args)...);
            else
                return std::invoke(f, std::forward<Args>(args)...);
        }
        F f;
    };

    std::unique_ptr<Concept> callable_;
};

}  // namespace quorvane
