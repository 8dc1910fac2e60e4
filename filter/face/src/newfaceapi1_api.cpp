/*
 * Builds the FaceApi from the global functions of a library linked directly, without dlsym.
 */
#include "face/newfaceapi1_api.h"

#include "newfaceapi1.h"

namespace lumora::face {

const FaceApi kNewFaceApi1{
    .initialize = &::initialize,
    .set_bmp_data = &::set_bmp_data,
    .process = &::process,
    .get_face_pos = &::get_face_pos,
    .uninitialize = &::uninitialize,
};

}  // namespace lumora::face
