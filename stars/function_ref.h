// A non-owning reference to any callable for the duration of one call: one
// indirect call per use, no allocation, no virtual call. The referenced
// callable must outlive the reference; the per-pixel callbacks of the
// detectors' hot loops are passed this way.
#pragma once

#include <memory>
#include <type_traits>

namespace qve {

template <class Signature> class FunctionRef;

template <class R, class... Args> class FunctionRef<R(Args...)> {
public:
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, FunctionRef>>>
    FunctionRef(F&& f) noexcept // NOLINT: implicit by design
        : object_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
          call_([](void* o, Args... a) -> R {
              return (*static_cast<std::remove_reference_t<F>*>(o))(a...);
          })
    {}
    R operator()(Args... a) const { return call_(object_, a...); }

private:
    void* object_;
    R (*call_)(void*, Args...);
};

} // namespace qve
