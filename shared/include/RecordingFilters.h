// Class identifiers and control interfaces of the recording filters that the
// graph manager adds to the preview graph while it records: the switch, the
// MPEG video and audio encoders, the multiplexer and the file writer.
// Methods are called by position (the N-th method after Release is N); every
// method returns an HRESULT.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/com.h"
#include "platform/dshow.h"

inline constexpr CLSID CLSID_AVSwitch = MakeGuid("15D81FE9-49E4-436B-A52E-7274E3EB4140");
inline constexpr CLSID CLSID_MpegVideoEncoder = MakeGuid("2BE4D160-6F2E-4B3A-B0BD-E880917238DC");
inline constexpr CLSID CLSID_MpegAudioEncoder = MakeGuid("2BE4D170-6F2E-4B3A-B0BD-E880917238DC");
inline constexpr CLSID CLSID_MpegMux = MakeGuid("2BE4D180-6F2E-4B3A-B0BD-E880917238DC");
inline constexpr CLSID CLSID_Dump = MakeGuid("36A5F770-FE4C-11CE-A8ED-00AA002FEAB5");

// Posted by an encoder that drops input samples because encoding falls
// behind (its queue is full): at most once a second while it drops, and once
// more when the graph stops. p1: samples dropped in this run so far, p2: 0.
inline constexpr LONG EC_RECORDING_SAMPLES_DROPPED = EC_USER + 0x101;

// The file writer posts EC_STREAM_ERROR_STOPPED (p1: the HRESULT of the failed
// write, p2: 0) once when it cannot go on writing (disk full, device gone);
// from then on the recording branch refuses data and the rest of the graph
// runs on.

// The switch passes video and audio on while its pass state is true.
// Booleans are 16 bits: all bits set = true, 0 = false.
struct IAVSwitch : IUnknown {
    LUMORA_IID("A4E9C28B-BE58-44E1-9CF8-C9CA20F3C0C9");
    virtual HRESULT GetPass(int16_t* pass) = 0;  // 1
    virtual HRESULT SetPass(int16_t pass) = 0;   // 2
};

// The encoder's parameter block: bits 1 to 4 of the byte at offset 812 hold
// the quality.
inline constexpr size_t kEncoderParamBlockSize = 1024;
inline constexpr size_t kEncoderQualityOffset = 812;

// First control interface of the video encoder; the graph manager uses
// positions 6, 10 and 11.
struct IMpegVideoEncoderParams : IUnknown {
    LUMORA_IID("2BE4D151-6F2E-4B3A-B0BD-E880917238DC");
    virtual HRESULT GetBitrate(int* bitsPerSecond) = 0;          // 1
    virtual HRESULT SetBitrate(int bitsPerSecond) = 0;           // 2
    virtual HRESULT GetGopSize(int* frames) = 0;                 // 3
    virtual HRESULT SetGopSize(int frames) = 0;                  // 4
    virtual HRESULT GetMode(int* a, int* b, int* c) = 0;         // 5
    virtual HRESULT SetMode(int a, int b, int c) = 0;            // 6
    virtual HRESULT GetStreamType(int* type) = 0;                // 7
    virtual HRESULT SetStreamType(int type) = 0;                 // 8
    virtual HRESULT ResetParams() = 0;                           // 9
    virtual HRESULT GetParams(uint8_t* block) = 0;               // 10: kEncoderParamBlockSize bytes
    virtual HRESULT SetParams(const uint8_t* block) = 0;         // 11
};

// Second control interface of the video encoder; position 2 is called with (96, 1).
struct IMpegVideoEncoderFormat : IUnknown {
    LUMORA_IID("2BE4D154-6F2E-4B3A-B0BD-E880917238DC");
    virtual HRESULT GetFormat(int* format, int* flags) = 0;  // 1
    virtual HRESULT SetFormat(int format, int flags) = 0;    // 2
};
