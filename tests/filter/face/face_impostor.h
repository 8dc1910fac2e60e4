// The impostor library (face_impostor.cpp): how often its five functions ran.
#pragma once

extern "C" int face_impostor_calls();
