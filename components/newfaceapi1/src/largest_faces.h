// Keeps the largest of the faces the cascade found.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace newfaceapi1 {

struct FaceBox {
    int x = 0, y = 0, w = 0, h = 0;
    friend bool operator==(const FaceBox&, const FaceBox&) = default;
};

// The `limit` largest boxes by area, largest first; equal areas keep their
// order of detection, so the same picture always gives the same records.
inline std::vector<FaceBox> largest_faces(std::vector<FaceBox> faces, std::size_t limit) {
    auto area = [](const FaceBox& b) {
        return static_cast<int64_t>(std::max(b.w, 0)) * std::max(b.h, 0);
    };
    std::stable_sort(faces.begin(), faces.end(),
                     [&](const FaceBox& a, const FaceBox& b) { return area(a) > area(b); });
    if (faces.size() > limit) faces.resize(limit);
    return faces;
}

}  // namespace newfaceapi1
