// The face-detection library as five function pointers, so that the filter
// calls the real newfaceapi1 (opened by face/detector_module.h) and tests a fake.
//
// Contract: initialize(width, height, folder) prepares for top-down 24-bit
// blue-green-red pictures of width x height with rows padded to
// stride(width), folder being the module directory ending with "/";
// set_bmp_data(picture) borrows the picture; process() answers how many face
// records get_face_pos() writes (0 or less: none; at most kMaxFaces used);
// records are (x, y, w, h) in picture pixels, y from the top. initialize and
// uninitialize run where streaming starts and stops, the other three on the
// detection thread only.
#pragma once

#include <optional>

#include "face/face_path.h"

namespace lumora::face {

struct FaceApi {
    int (*initialize)(int width, int height, const char* folder) = nullptr;
    void (*set_bmp_data)(unsigned char* picture) = nullptr;
    int (*process)() = nullptr;
    void (*get_face_pos)(int* records) = nullptr;
    void (*uninitialize)() = nullptr;
};

// One detection on the half-size picture: hands it to the library and, when
// it reports faces, picks the widest record (the first of equals) and scales
// it to full-frame pixels. nullopt when no face was found, in which case the
// caller clears the face-found flag and keeps the last face rectangle.
std::optional<Rect> detect_face(const FaceApi& api, unsigned char* half_picture);

}  // namespace lumora::face
