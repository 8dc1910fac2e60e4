/*
 * Runs one detection in the order the library needs (picture, process, records) and turns the
 * widest record into full-frame coordinates.
 */
#include "face/face_api.h"

#include <algorithm>
#include <array>
#include <limits>

namespace lumora::face {
namespace {

// Multiplies in 64 bits and saturates: 1500000000 gives 2147483647 instead of overflowing.
int doubled(int v) {
    return static_cast<int>(std::clamp<int64_t>(int64_t{v} * 2, std::numeric_limits<int>::min(),
                                                std::numeric_limits<int>::max()));
}

}  // namespace

std::optional<Rect> detect_face(const FaceApi& api, unsigned char* half_picture) {
    if (!api.set_bmp_data || !api.process || !api.get_face_pos) return std::nullopt;
    api.set_bmp_data(half_picture);
    const int n = api.process();
    if (n <= 0) return std::nullopt;
    std::array<int, 4 * kMaxFaces> raw{};
    api.get_face_pos(raw.data());
    std::array<Rect, kMaxFaces> records;
    for (std::size_t i = 0; i < records.size(); ++i) {
        records[i] = {raw[4 * i], raw[4 * i + 1], raw[4 * i + 2], raw[4 * i + 3]};
    }
    // The count is at least 1 here, so the span is not empty and the index cannot be -1.
    const int best = largest_record(std::span(records).first(std::min(n, kMaxFaces)));
    const Rect& r = records[static_cast<std::size_t>(best)];
    return Rect{doubled(r.x), doubled(r.y), doubled(r.w), doubled(r.h)};
}

}  // namespace lumora::face
