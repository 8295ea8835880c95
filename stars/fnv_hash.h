// 64-bit FNV-1a over the bytes of the values added, for cache keys that must
// change whenever any input changes. Not a defence against chosen inputs;
// nothing here is secret or hostile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace qve {

class Fnv1a64 {
public:
    void addBytes(const void* data, std::size_t size)
    {
        const auto* p = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < size; ++i) {
            state_ ^= p[i];
            state_ *= 0x100000001B3ull;
        }
    }

    template <typename T>
    void add(const T& value)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        addBytes(&value, sizeof value);
    }

    // Length first, so "ab" + "c" and "a" + "bc" differ.
    void addText(std::string_view text)
    {
        add(uint64_t(text.size()));
        addBytes(text.data(), text.size());
    }

    uint64_t value() const { return state_; }

    std::string hex() const
    {
        static constexpr char digits[] = "0123456789abcdef";
        std::string s(16, '0');
        for (int i = 0; i < 16; ++i)
            s[std::size_t(15 - i)] = digits[(state_ >> (4 * i)) & 0xF];
        return s;
    }

private:
    uint64_t state_ = 0xCBF29CE484222325ull;
};

} // namespace qve
