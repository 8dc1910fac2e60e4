// The detector's five names exported by another library of the host process,
// as some libraries pulled in by a host program do (one exports `process`).
// It counts its calls; it finds no face. Built without uninitialize, it is a
// detector module that lacks a function.
#include <atomic>

namespace {
std::atomic<int> g_calls{0};
}

#define IMPOSTOR_API extern "C" __attribute__((visibility("default")))

IMPOSTOR_API int face_impostor_calls() { return g_calls; }

IMPOSTOR_API int initialize(int, int, const char*) { return ++g_calls, 1; }
IMPOSTOR_API void set_bmp_data(unsigned char*) { ++g_calls; }
IMPOSTOR_API int process() { return ++g_calls, 0; }
IMPOSTOR_API void get_face_pos(int*) { ++g_calls; }
#ifndef FACE_IMPOSTOR_PARTIAL
IMPOSTOR_API void uninitialize() { ++g_calls; }
#endif
