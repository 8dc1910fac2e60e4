// Small GIF and bitmap files built byte by byte for the tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace lumora::overlay::test {

using Bytes = std::vector<uint8_t>;

struct Rgb {
    uint8_t r, g, b;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

inline void Put16(Bytes& out, unsigned v) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}
inline void Put32(Bytes& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// Packs LZW codes least significant bit first, widening the codes exactly
// when a decoder does: after an entry is added and the next code reaches
// 2^width (at most 12 bits).
class CodeWriter {
  public:
    explicit CodeWriter(int min_code_size)
        : min_(min_code_size),
          clear_(1 << min_code_size),
          width_(min_code_size + 1),
          next_(clear_ + 2) {}

    int clear() const { return clear_; }
    int end() const { return clear_ + 1; }
    int next() const { return next_; }

    void Put(int code) {
        acc_ |= static_cast<uint64_t>(code) << bits_;
        bits_ += width_;
        while (bits_ >= 8) {
            data_.push_back(static_cast<uint8_t>(acc_ & 0xFF));
            acc_ >>= 8;
            bits_ -= 8;
        }
        if (code == clear_) {
            width_ = min_ + 1;
            next_ = clear_ + 2;
            first_ = true;
            return;
        }
        if (code == end()) return;
        if (!first_ && next_ < 4096) {
            ++next_;
            if (next_ >= (1 << width_) && width_ < 12) ++width_;
        }
        first_ = false;
    }

    // The minimum code size byte, the data in sub-blocks of up to 255 bytes
    // and the terminator.
    Bytes Finish(size_t block = 255) {
        if (bits_ > 0) data_.push_back(static_cast<uint8_t>(acc_ & 0xFF));
        bits_ = 0;
        Bytes out{static_cast<uint8_t>(min_)};
        for (size_t i = 0; i < data_.size(); i += block) {
            size_t n = std::min(block, data_.size() - i);
            out.push_back(static_cast<uint8_t>(n));
            out.insert(out.end(), data_.begin() + i, data_.begin() + i + n);
        }
        out.push_back(0);
        return out;
    }

  private:
    int min_, clear_, width_, next_;
    bool first_ = true;
    uint64_t acc_ = 0;
    int bits_ = 0;
    Bytes data_;
};

// Valid LZW data that spell every index as a one-byte string, with a clear
// code before the table would overflow.
inline Bytes EncodeLiterals(std::span<const uint8_t> indices, int min_code_size = 8) {
    CodeWriter w(min_code_size);
    w.Put(w.clear());
    for (uint8_t i : indices) {
        if (w.next() >= 4095) w.Put(w.clear());
        w.Put(i);
    }
    w.Put(w.end());
    return w.Finish();
}

// A real LZW compressor that, like gifsicle, never sends a clear code after
// the first: once the 4096-entry table is full it keeps sending 12-bit codes
// of the entries it has.
inline Bytes EncodeDeferredClear(std::span<const uint8_t> indices, int min_code_size = 8) {
    CodeWriter w(min_code_size);
    std::map<std::pair<int, uint8_t>, int> strings;
    int next = w.clear() + 2;
    w.Put(w.clear());
    int prefix = -1;
    for (uint8_t c : indices) {
        if (prefix < 0) {
            prefix = c;
            continue;
        }
        if (auto it = strings.find({prefix, c}); it != strings.end()) {
            prefix = it->second;
            continue;
        }
        w.Put(prefix);
        if (next < 4096) strings[{prefix, c}] = next++;
        prefix = c;
    }
    if (prefix >= 0) w.Put(prefix);
    w.Put(w.end());
    return w.Finish();
}

// Smallest n with 2^(n+1) >= count.
inline int TableBits(size_t count) {
    int n = 0;
    while ((size_t{2} << n) < count) ++n;
    return n;
}

inline void PutTable(Bytes& out, const std::vector<Rgb>& colours, int n) {
    for (size_t i = 0; i < (size_t{2} << n); ++i) {
        Rgb c = i < colours.size() ? colours[i] : Rgb{0, 0, 0};
        out.insert(out.end(), {c.r, c.g, c.b});
    }
}

struct ImageSpec {
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<uint8_t> indices;  // width x height, display row order
    bool interlaced = false;
    std::vector<Rgb> local;  // empty: no local table
    int min_code_size = 8;
    Bytes data;  // when not empty: the image data as given (code size byte included)
};

// Stored rows of an interlaced image, listed pass by pass.
inline std::vector<int> InterlaceOrder(int height) {
    std::vector<int> order;
    for (int y = 0; y < height; y += 8) order.push_back(y);
    for (int y = 4; y < height; y += 8) order.push_back(y);
    for (int y = 2; y < height; y += 4) order.push_back(y);
    for (int y = 1; y < height; y += 2) order.push_back(y);
    return order;
}

class GifBuilder {
  public:
    explicit GifBuilder(int width, int height, std::vector<Rgb> global = {},
                        std::string_view version = "89a") {
        bytes_.insert(bytes_.end(), {'G', 'I', 'F'});
        bytes_.insert(bytes_.end(), version.begin(), version.end());
        Put16(bytes_, static_cast<unsigned>(width));
        Put16(bytes_, static_cast<unsigned>(height));
        const int n = TableBits(global.size());
        bytes_.push_back(static_cast<uint8_t>((global.empty() ? 0 : 0x80) | 0x70 | n));
        bytes_.push_back(0);  // background index
        bytes_.push_back(0);  // aspect ratio
        if (!global.empty()) PutTable(bytes_, global, n);
    }

    GifBuilder& Control(int disposal, bool transparent, int delay, int transparent_index) {
        bytes_.insert(bytes_.end(), {0x21, 0xF9, 0x04});
        bytes_.push_back(static_cast<uint8_t>((disposal << 2) | (transparent ? 1 : 0)));
        Put16(bytes_, static_cast<unsigned>(delay));
        bytes_.push_back(static_cast<uint8_t>(transparent_index));
        bytes_.push_back(0);
        return *this;
    }

    GifBuilder& Extension(uint8_t label, std::initializer_list<Bytes> blocks) {
        bytes_.insert(bytes_.end(), {0x21, label});
        for (const Bytes& b : blocks) {
            bytes_.push_back(static_cast<uint8_t>(b.size()));
            bytes_.insert(bytes_.end(), b.begin(), b.end());
        }
        bytes_.push_back(0);
        return *this;
    }

    GifBuilder& Image(const ImageSpec& s) {
        bytes_.push_back(0x2C);
        Put16(bytes_, static_cast<unsigned>(s.left));
        Put16(bytes_, static_cast<unsigned>(s.top));
        Put16(bytes_, static_cast<unsigned>(s.width));
        Put16(bytes_, static_cast<unsigned>(s.height));
        const int n = TableBits(s.local.size());
        bytes_.push_back(
            static_cast<uint8_t>((s.local.empty() ? 0 : 0x80 | n) | (s.interlaced ? 0x40 : 0)));
        if (!s.local.empty()) PutTable(bytes_, s.local, n);
        if (!s.data.empty()) {
            bytes_.insert(bytes_.end(), s.data.begin(), s.data.end());
            return *this;
        }
        std::vector<uint8_t> stored = s.indices;
        if (s.interlaced) {
            const std::vector<int> order = InterlaceOrder(s.height);
            for (size_t r = 0; r < order.size(); ++r)
                std::copy_n(s.indices.begin() + order[r] * s.width, s.width,
                            stored.begin() + r * s.width);
        }
        Bytes data = EncodeLiterals(stored, s.min_code_size);
        bytes_.insert(bytes_.end(), data.begin(), data.end());
        return *this;
    }

    GifBuilder& Raw(std::initializer_list<uint8_t> raw) {
        bytes_.insert(bytes_.end(), raw);
        return *this;
    }
    GifBuilder& Trailer() { return Raw({0x3B}); }

    const Bytes& bytes() const { return bytes_; }
    size_t size() const { return bytes_.size(); }

  private:
    Bytes bytes_;
};

// A Windows bitmap: 14-byte file header, 40-byte info header, pixel rows.
struct BmpLayout {
    int32_t width = 0;
    int32_t height = 0;
    uint16_t bit_count = 24;
    uint32_t compression = 0;
    uint32_t size_image = 0;
    uint32_t off_bits = 54;
    uint32_t header_size = 40;
    uint32_t colours_used = 0;
    Bytes header_tail;  // after the first 40 header bytes: masks, colour table
    Bytes pixels;       // appended after the headers (at off_bits when it is past them)
};

inline BmpLayout Bmp(int32_t width, int32_t height, uint16_t bit_count = 24, uint32_t compression = 0,
                   Bytes pixels = {}) {
    BmpLayout s;
    s.width = width;
    s.height = height;
    s.bit_count = bit_count;
    s.compression = compression;
    s.pixels = std::move(pixels);
    return s;
}

inline Bytes BuildBmp(const BmpLayout& s) {
    Bytes out{'B', 'M'};
    Put32(out, 0);  // bfSize, ignored
    Put32(out, 0);
    Put32(out, s.off_bits);
    Put32(out, s.header_size);
    Put32(out, static_cast<uint32_t>(s.width));
    Put32(out, static_cast<uint32_t>(s.height));
    Put16(out, 1);
    Put16(out, s.bit_count);
    Put32(out, s.compression);
    Put32(out, s.size_image);
    for (int i = 0; i < 8; ++i) out.push_back(0);
    Put32(out, s.colours_used);
    Put32(out, 0);
    out.insert(out.end(), s.header_tail.begin(), s.header_tail.end());
    while (out.size() < s.off_bits) out.push_back(0xEE);  // extra header bytes
    out.insert(out.end(), s.pixels.begin(), s.pixels.end());
    return out;
}

// A temporary folder removed with everything in it.
class TempDir {
  public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "overlay-XXXXXX").string();
        if (::mkdtemp(tmpl.data())) path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string Write(const std::string& name, std::span<const uint8_t> data) const {
        std::string file = (path_ / name).string();
        if (FILE* f = std::fopen(file.c_str(), "wb")) {
            std::fwrite(data.data(), 1, data.size(), f);
            std::fclose(f);
        }
        return file;
    }

  private:
    std::filesystem::path path_;
};

}  // namespace lumora::overlay::test
