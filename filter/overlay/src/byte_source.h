// Buffered sequential reading of a frame file (or of bytes in memory) with
// seeks. Every read reports how much it delivered; nothing is made up at the
// end of the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace lumora::overlay::detail {

class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Reads up to out.size() bytes and returns how many were read; fewer only
    // at the end of the data or on a read error.
    virtual size_t Read(std::span<uint8_t> out) = 0;
    // Moves to an absolute position; a position past the end is allowed and
    // makes the next read come back short.
    virtual bool Seek(uint64_t position) = 0;
    virtual uint64_t Tell() const = 0;

    bool ReadExact(std::span<uint8_t> out) { return Read(out) == out.size(); }
    std::optional<uint8_t> ReadByte() {
        uint8_t b;
        if (Read({&b, 1}) != 1) return std::nullopt;
        return b;
    }
    // Skips n bytes by reading them, so that a skip past the end fails.
    bool Skip(size_t n);
};

// Opens an existing regular file for sequential reading (UTF-8 path); null
// when it cannot be opened or is not a regular file (a FIFO would block).
std::unique_ptr<ByteSource> OpenFileSource(const std::string& path);
// A source over a copy of `data`.
std::unique_ptr<ByteSource> MakeMemorySource(std::span<const uint8_t> data);

}  // namespace lumora::overlay::detail
