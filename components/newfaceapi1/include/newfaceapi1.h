// newfaceapi1: frontal face detection behind five plain C functions.
//
// Picture: the caller's buffer of `height` rows of `width` pixels, 3 bytes
// per pixel in the order blue, green, red, rows top-down (the first row is
// the top of the picture), each row padded to ((width * 24 + 31) / 32) * 4
// bytes. The buffer is borrowed: the library reads it only during process()
// and never writes it.
//
// Face records: four ints (x, y, w, h) in pixels of that picture, x from the
// left, y from the top. At most 10 faces are reported; when more are seen,
// the 10 largest by area are kept, largest first (equal areas keep the order
// in which they were found).
//
// Calls: initialize() and uninitialize() on one thread, the other three on
// one thread at a time; a mutex inside serialises them all. process() works
// on the calling thread alone (no worker pool), so it runs at that thread's
// priority. No call throws
// or crashes on misuse: process() answers 0 before initialize(), after
// uninitialize(), without a picture, or when the cascade could not be
// loaded.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define NEWFACEAPI1_API __attribute__((visibility("default")))
#else
#define NEWFACEAPI1_API
#endif

// Most faces process() reports and get_face_pos() writes.
#define NEWFACEAPI1_MAX_FACES 10

// Name of the cascade file that initialize() loads from its folder.
#define NEWFACEAPI1_CASCADE "haarcascade_frontalface_alt2.xml"

// Prepares for pictures of width x height pixels and loads the cascade from
// `folder` (a path ending with "/"; one is added when missing). Forgets any
// earlier picture and faces. Returns 1 when the detector is ready, else 0.
NEWFACEAPI1_API int initialize(int width, int height, const char* folder);

// Sets the picture that the next process() calls read; null forgets it.
NEWFACEAPI1_API void set_bmp_data(unsigned char* picture);

// Detects faces in the current picture. Returns the number of records that
// get_face_pos() will write: 0 to NEWFACEAPI1_MAX_FACES. A picture of up to
// 160 x 120 is searched whole on every call. A larger one is searched whole
// over several calls, as the pictures of a stream: each call looks again
// for the faces of the last call near where they were and searches the whole
// picture for some of the face sizes, so a face that stays is reported on
// every call once found, and any face within one round of calls.
NEWFACEAPI1_API int process(void);

// Writes the faces of the last process() into records, 4 ints per face;
// records must have room for NEWFACEAPI1_MAX_FACES faces. Null is ignored.
NEWFACEAPI1_API void get_face_pos(int* records);

// Releases the cascade and forgets the picture and the faces.
NEWFACEAPI1_API void uninitialize(void);

#ifdef __cplusplus
}
#endif
