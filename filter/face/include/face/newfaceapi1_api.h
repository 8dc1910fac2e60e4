// The FaceApi bound to libnewfaceapi1.so (link prismo_face_newfaceapi1).
#pragma once

#include "face/face_api.h"

namespace lumora::face {

extern const FaceApi kNewFaceApi1;

}  // namespace lumora::face
