// NUL-terminated ANSI texts in fixed buffers, as the component keeps them.
// Every write is cut to the buffer's capacity so that no text overruns it.
#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace kv::component {

template <std::size_t N> using FixedText = std::array<char, N>;

template <std::size_t N> void SetText(FixedText<N>& buffer, std::string_view text) {
    static_assert(N > 0);
    const std::size_t length = std::min(text.size(), N - 1);
    std::memcpy(buffer.data(), text.data(), length);
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(length), buffer.end(), '\0');
}

// The text up to its NUL, or the whole buffer when a writer left none.
template <std::size_t N> std::string_view TextOf(const FixedText<N>& buffer) {
    const auto* end = static_cast<const char*>(std::memchr(buffer.data(), '\0', N));
    return std::string_view(buffer.data(),
                            end == nullptr ? N : static_cast<std::size_t>(end - buffer.data()));
}

template <std::size_t N> std::string_view TextOf(const char (&buffer)[N]) {
    const auto* end = static_cast<const char*>(std::memchr(buffer, '\0', N));
    return std::string_view(buffer, end == nullptr ? N : static_cast<std::size_t>(end - buffer));
}

} // namespace kv::component
