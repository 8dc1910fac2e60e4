// Layouts of the wire structures, the published identifiers, and the
// ownership rules of media types.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "platform/base/mtype.h"
#include "platform/dshow.h"

namespace {

// Three things are pinned down here: the memory layout of the media structures, the values of
// published identifiers, and the behaviour of media types. The first two are tables that a loop
// compares with sizeof, offsetof or printed GUIDs, naming the entry that differs. The rest builds
// types with VideoType and checks copying, moving, freeing and partial matching. Counted stands in
// for pUnk, so each added or released reference can be read as a number.
struct Offset {
    const char* field;
    size_t actual;
    size_t expected;
};

TEST(MediaLayout, StructuresAreByteExact) {
    EXPECT_EQ(sizeof(BITMAPINFOHEADER), 40u);
    EXPECT_EQ(sizeof(VIDEOINFOHEADER), 88u);
    EXPECT_EQ(sizeof(VIDEOINFOHEADER2), 112u);
    // The fields add up to 2+2+4+4+2+2+2 = 18. Ordinary alignment to 4 bytes would pad the
    // structure to 20, so this fails if the packing is lost.
    EXPECT_EQ(sizeof(WAVEFORMATEX), 18u);
    EXPECT_EQ(sizeof(RECT), 16u);
    EXPECT_EQ(sizeof(VIDEO_STREAM_CONFIG_CAPS), 128u);
    EXPECT_EQ(sizeof(AUDIO_STREAM_CONFIG_CAPS), 52u);
    EXPECT_EQ(sizeof(ALLOCATOR_PROPERTIES), 16u);

    // The offsets catch what a correct total size can hide, such as two fields swapped.
    // VIDEOINFOHEADER2 has its extra fields in front of bmiHeader, which moves from 48 to 72;
    // adding the 40 bytes of the bitmap header gives the 112 checked above.
    const Offset offsets[] = {
        {"biWidth", offsetof(BITMAPINFOHEADER, biWidth), 4},
        {"biHeight", offsetof(BITMAPINFOHEADER, biHeight), 8},
        {"biPlanes", offsetof(BITMAPINFOHEADER, biPlanes), 12},
        {"biBitCount", offsetof(BITMAPINFOHEADER, biBitCount), 14},
        {"biCompression", offsetof(BITMAPINFOHEADER, biCompression), 16},
        {"biSizeImage", offsetof(BITMAPINFOHEADER, biSizeImage), 20},
        {"biXPelsPerMeter", offsetof(BITMAPINFOHEADER, biXPelsPerMeter), 24},
        {"biClrUsed", offsetof(BITMAPINFOHEADER, biClrUsed), 32},
        {"biClrImportant", offsetof(BITMAPINFOHEADER, biClrImportant), 36},
        {"rcTarget", offsetof(VIDEOINFOHEADER, rcTarget), 16},
        {"dwBitRate", offsetof(VIDEOINFOHEADER, dwBitRate), 32},
        {"dwBitErrorRate", offsetof(VIDEOINFOHEADER, dwBitErrorRate), 36},
        {"AvgTimePerFrame", offsetof(VIDEOINFOHEADER, AvgTimePerFrame), 40},
        {"bmiHeader", offsetof(VIDEOINFOHEADER, bmiHeader), 48},
        {"vih2 dwInterlaceFlags", offsetof(VIDEOINFOHEADER2, dwInterlaceFlags), 48},
        {"vih2 bmiHeader", offsetof(VIDEOINFOHEADER2, bmiHeader), 72},
        {"nChannels", offsetof(WAVEFORMATEX, nChannels), 2},
        {"nSamplesPerSec", offsetof(WAVEFORMATEX, nSamplesPerSec), 4},
        {"nAvgBytesPerSec", offsetof(WAVEFORMATEX, nAvgBytesPerSec), 8},
        {"nBlockAlign", offsetof(WAVEFORMATEX, nBlockAlign), 12},
        {"wBitsPerSample", offsetof(WAVEFORMATEX, wBitsPerSample), 14},
        {"cbSize", offsetof(WAVEFORMATEX, cbSize), 16},
        {"VideoStandard", offsetof(VIDEO_STREAM_CONFIG_CAPS, VideoStandard), 16},
        {"InputSize", offsetof(VIDEO_STREAM_CONFIG_CAPS, InputSize), 20},
        {"MinOutputSize", offsetof(VIDEO_STREAM_CONFIG_CAPS, MinOutputSize), 60},
        {"MaxOutputSize", offsetof(VIDEO_STREAM_CONFIG_CAPS, MaxOutputSize), 68},
        {"ShrinkTapsY", offsetof(VIDEO_STREAM_CONFIG_CAPS, ShrinkTapsY), 96},
        {"MinFrameInterval", offsetof(VIDEO_STREAM_CONFIG_CAPS, MinFrameInterval), 104},
        {"MaxFrameInterval", offsetof(VIDEO_STREAM_CONFIG_CAPS, MaxFrameInterval), 112},
        {"MinBitsPerSecond", offsetof(VIDEO_STREAM_CONFIG_CAPS, MinBitsPerSecond), 120},
        {"MaxBitsPerSecond", offsetof(VIDEO_STREAM_CONFIG_CAPS, MaxBitsPerSecond), 124},
        {"MaximumSampleFrequency", offsetof(AUDIO_STREAM_CONFIG_CAPS, MaximumSampleFrequency), 44},
        // The media type keeps the usual order; its pointers are native.
        {"subtype", offsetof(AM_MEDIA_TYPE, subtype), 16},
        {"bFixedSizeSamples", offsetof(AM_MEDIA_TYPE, bFixedSizeSamples), 32},
        {"bTemporalCompression", offsetof(AM_MEDIA_TYPE, bTemporalCompression), 36},
        {"lSampleSize", offsetof(AM_MEDIA_TYPE, lSampleSize), 40},
        {"formattype", offsetof(AM_MEDIA_TYPE, formattype), 44},
    };
    for (const Offset& o : offsets) EXPECT_EQ(o.actual, o.expected) << o.field;
    // From pUnk on, the offsets depend on the size of a pointer, so only the order of the fields
    // is checked.
    EXPECT_LT(offsetof(AM_MEDIA_TYPE, pUnk), offsetof(AM_MEDIA_TYPE, cbFormat));
    EXPECT_LT(offsetof(AM_MEDIA_TYPE, cbFormat), offsetof(AM_MEDIA_TYPE, pbFormat));
}

// Reads the structure back as raw bytes, which shows both the missing padding and the low byte
// coming first. Only bytes of fields that were set here are compared.
TEST(MediaLayout, WaveFormatBytesAreUnpadded) {
    WAVEFORMATEX wf;
    wf.wFormatTag = WAVE_FORMAT_PCM;
    wf.nChannels = 2;
    wf.nSamplesPerSec = 44100;
    wf.cbSize = 0x1234;
    BYTE raw[18];
    std::memcpy(raw, &wf, sizeof raw);
    EXPECT_EQ(raw[0], 1);
    EXPECT_EQ(raw[2], 2);
    // 44100 is 0xAC44, so the bytes are 0x44, 0xAC and 0.
    EXPECT_EQ(raw[4] | raw[5] << 8 | raw[6] << 16, 44100);
    EXPECT_EQ(raw[16], 0x34);
    EXPECT_EQ(raw[17], 0x12);
}

// The text is a printed GUID in the first table that uses this type and a four-character code in
// the second.
struct NamedGuid {
    const char* name;
    GUID value;
    const char* text;
};

TEST(MediaIdentifiers, HaveTheirPublishedValues) {
    const NamedGuid ids[] = {
        {"FORMAT_VideoInfo", FORMAT_VideoInfo, "{05589F80-C356-11CE-BF01-00AA0055595A}"},
        {"FORMAT_WaveFormatEx", FORMAT_WaveFormatEx, "{05589F81-C356-11CE-BF01-00AA0055595A}"},
        {"FORMAT_VideoInfo2", FORMAT_VideoInfo2, "{F72A76A0-EB0A-11D0-ACE4-0000C0CC16BA}"},
        {"MEDIATYPE_Video", MEDIATYPE_Video, "{73646976-0000-0010-8000-00AA00389B71}"},
        {"MEDIASUBTYPE_RGB24", MEDIASUBTYPE_RGB24, "{E436EB7D-524F-11CE-9F53-0020AF0BA770}"},
        {"CLSID_FilterGraph", CLSID_FilterGraph, "{E436EBB3-524F-11CE-9F53-0020AF0BA770}"},
        {"CLSID_InfTee", CLSID_InfTee, "{F8388A40-D5BB-11D0-BE5A-0080C706568E}"},
        {"CLSID_NullRenderer", CLSID_NullRenderer, "{C1F400A4-3F08-11D3-9F0B-006008039E37}"},
        {"CLSID_AVIDec", CLSID_AVIDec, "{CF49D4E0-1115-11CE-B03A-0020AF0BA770}"},
        {"CLSID_VideoRendererDefault", CLSID_VideoRendererDefault,
         "{6BC1CFFA-8FC1-4261-AC22-CFB4CC38DB50}"},
        {"CLSID_SystemDeviceEnum", CLSID_SystemDeviceEnum,
         "{62BE5D10-60EB-11D0-BD3B-00A0C911CE86}"},
        {"CLSID_VideoInputDeviceCategory", CLSID_VideoInputDeviceCategory,
         "{860BB310-5D01-11D0-BD3B-00A0C911CE86}"},
        {"CLSID_AudioInputDeviceCategory", CLSID_AudioInputDeviceCategory,
         "{33D9A762-90C8-11D0-BD43-00A0C911CE86}"},
        {"IID_IBaseFilter", IID_IBaseFilter, "{56A86895-0AD4-11CE-B03A-0020AF0BA770}"},
    };
    // The strings are compared as they stand, so GuidToString has to print braces and capital hex
    // digits.
    for (const NamedGuid& id : ids) EXPECT_EQ(GuidToString(id.value), id.text) << id.name;
}

TEST(MediaIdentifiers, FourccSubtypesMatchTheirCodes) {
    const NamedGuid fourccs[] = {
        {"YUY2", MEDIASUBTYPE_YUY2, "YUY2"}, {"MJPG", MEDIASUBTYPE_MJPG, "MJPG"},
        {"I420", MEDIASUBTYPE_I420, "I420"}, {"NV12", MEDIASUBTYPE_NV12, "NV12"},
        {"UYVY", MEDIASUBTYPE_UYVY, "UYVY"}, {"YV12", MEDIASUBTYPE_YV12, "YV12"},
        {"IYUV", MEDIASUBTYPE_IYUV, "IYUV"},
    };
    for (const NamedGuid& f : fourccs) {
        const char* c = f.text;
        // The four characters form the first 32 bits of the GUID, first character in the lowest
        // byte: YUY2 gives 0x32595559. The rest of the GUID is the same for each code.
        EXPECT_EQ(f.value, FourccGuid(MakeFourcc(c[0], c[1], c[2], c[3]))) << f.name;
    }
    // Audio subtypes are built by the same rule, with the wave format tag in place of the four
    // characters.
    EXPECT_EQ(MEDIASUBTYPE_PCM, FourccGuid(WAVE_FORMAT_PCM));
    EXPECT_EQ(MEDIASUBTYPE_MPEG1AudioPayload, FourccGuid(WAVE_FORMAT_MPEG));
}

TEST(MediaIdentifiers, MeritsOrderIntelligentConnect) {
    EXPECT_GT(MERIT_PREFERRED, MERIT_NORMAL);
    EXPECT_GT(MERIT_NORMAL, MERIT_UNLIKELY);
    EXPECT_GT(MERIT_UNLIKELY, MERIT_DO_NOT_USE);
    // Intelligent connect considers only filters whose merit is above this value, so it is a
    // threshold as well as the lowest rank here.
    EXPECT_EQ(MERIT_DO_NOT_USE, 0x200000u);
    EXPECT_EQ(WS_CHILD | WS_CLIPSIBLINGS, 0x44000000);
}

TEST(BitmapSize, PadsRowsAndRejectsOverflow) {
    BITMAPINFOHEADER bih;
    bih.biWidth = 321;
    // A negative height marks a picture stored from the top row down. The size uses its absolute
    // value, so 964 times 240 gives 231360 bytes.
    bih.biHeight = -240;
    bih.biBitCount = 24;
    EXPECT_EQ(DibRowBytes(321, 24), 964u);  // 963 rounded up to 32 bits
    EXPECT_EQ(GetBitmapSize(&bih), 964u * 240u);
    bih.biWidth = 0x7FFFFFFF;
    bih.biHeight = 0x7FFFFFFF;
    // The product is far beyond 32 bits. The answer is 0 rather than a wrapped number that would
    // look like a small valid size.
    EXPECT_EQ(GetBitmapSize(&bih), 0u);
    bih.biWidth = -4;
    // Unlike a height, a width has no meaning when negative, so it gives 0 as well.
    EXPECT_EQ(GetBitmapSize(&bih), 0u);
    EXPECT_EQ(GetBitmapSize(nullptr), 0u);
}

// An IUnknown that counts its references, to see pUnk handled.
struct Counted : IUnknown {
    // Starts at 1 for the test that owns the object, so the count never reaches 0 while media
    // types give back their own references.
    std::atomic<int> refs{1};
    HRESULT QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs; }
    // Nothing is deleted at any count, because the object lives on the test's stack and its count
    // is still read afterwards.
    ULONG Release() override { return --refs; }
};

// Two results differ only in the width inside the format block. PartialMatching relies on this:
// 320 matches another 320 and fails against 640.
CMediaType VideoType(LONG width) {
    CMediaType mt(&MEDIATYPE_Video);
    mt.SetSubtype(&MEDIASUBTYPE_RGB24);
    mt.SetFormatType(&FORMAT_VideoInfo);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    vih->bmiHeader.biWidth = width;
    return mt;
}

TEST(MediaType, CopiesAreDeepAndIndependent) {
    // Declared before the media types so that it is destroyed after them; they still refer to it
    // when they are cleaned up.
    Counted unk;
    CMediaType original = VideoType(320);
    original.pUnk = &unk;
    unk.AddRef();  // the type's own reference
    {
        CMediaType copy(original);
        // One reference belongs to the test, one to the original and one to the copy.
        EXPECT_EQ(unk.refs, 3);
        EXPECT_NE(copy.Format(), original.Format());
        EXPECT_TRUE(copy == original);
        // Writing through the copy's block must leave the original at 320, which a shared block
        // would not.
        reinterpret_cast<VIDEOINFOHEADER*>(copy.Format())->bmiHeader.biWidth = 640;
        EXPECT_FALSE(copy == original);
        EXPECT_EQ(original.VideoInfo()->bmiHeader.biWidth, 320);

        CMediaType assigned;
        assigned = original;
        assigned = assigned;  // self-assignment keeps the type
        EXPECT_TRUE(assigned == original);
        // The assignment added one reference, and assigning the type to itself neither added nor
        // lost any.
        EXPECT_EQ(unk.refs, 4);
    }
    EXPECT_EQ(unk.refs, 2);
    CMediaType moved(std::move(original));
    // Moving passes the reference on without adding one. The source is left empty, so its
    // destructor has nothing to release a second time.
    EXPECT_EQ(unk.refs, 2);
    EXPECT_EQ(original.Format(), nullptr);
    EXPECT_FALSE(original.IsValid());
    FreeMediaType(moved);
    // FreeMediaType gives back the reference and the format block and clears the fields, so the
    // destructor that follows finds an empty type. Only the test's own reference remains.
    EXPECT_EQ(unk.refs, 1);
    EXPECT_EQ(moved.Format(), nullptr);
    EXPECT_EQ(moved.FormatLength(), 0u);
}

TEST(MediaType, TaskAllocatedCopiesRoundTrip) {
    CMediaType mt = VideoType(64);
    AM_MEDIA_TYPE* copy = CreateMediaType(&mt);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->pbFormat, mt.pbFormat);
    // The temporary makes its own deep copy and frees that, so copy remains whole for the
    // DeleteMediaType below.
    EXPECT_TRUE(CMediaType(*copy) == mt);
    // Frees the structure together with its format block; FreeMediaType would release only the
    // contents.
    DeleteMediaType(copy);
    DeleteMediaType(nullptr);
    EXPECT_EQ(CreateMediaType(nullptr), nullptr);

    // A length without a block is no format at all, never a wild read.
    AM_MEDIA_TYPE broken{};
    // The length claims 88 bytes while the pointer stays null. The copy must come out with both
    // fields empty, so that code trusting cbFormat has nothing to read.
    broken.cbFormat = 88;
    AM_MEDIA_TYPE out{};
    ASSERT_EQ(CopyMediaType(&out, &broken), S_OK);
    EXPECT_EQ(out.cbFormat, 0u);
    EXPECT_EQ(out.pbFormat, nullptr);
}

TEST(MediaType, FormatBufferHelpers) {
    CMediaType mt;
    const BYTE bytes[4] = {1, 2, 3, 4};
    ASSERT_TRUE(mt.SetFormat(bytes, 4));
    // Growing from 4 to 6 bytes keeps the first four and clears the new ones. The block may move,
    // so the returned pointer is the one to use from here on.
    BYTE* grown = mt.ReallocFormatBuffer(6);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(std::memcmp(grown, bytes, 4), 0);
    EXPECT_EQ(grown[4], 0);
    EXPECT_EQ(mt.FormatLength(), 6u);
    mt.ResetFormatBuffer();
    EXPECT_EQ(mt.FormatLength(), 0u);

    // VideoInfo needs the format type and a whole header.
    CMediaType shortBlock = VideoType(8);
    // One byte short of the 88 that VIDEOINFOHEADER needs. VideoInfo answers null rather than a
    // header that reaches past the block.
    shortBlock.ReallocFormatBuffer(87);
    EXPECT_EQ(shortBlock.VideoInfo(), nullptr);
    CMediaType other = VideoType(8);
    // The block is still large enough here; the changed format type alone makes VideoInfo refuse.
    other.SetFormatType(&FORMAT_VideoInfo2);
    EXPECT_EQ(other.VideoInfo(), nullptr);
    EXPECT_NE(VideoType(8).VideoInfo(), nullptr);

    CMediaType sizes;
    sizes.SetSampleSize(1000);
    EXPECT_EQ(sizes.GetSampleSize(), 1000u);
    // A variable size is reported as 0 and replaces the 1000 set before.
    sizes.SetVariableSize();
    EXPECT_EQ(sizes.GetSampleSize(), 0u);
}

TEST(MediaType, PartialMatching) {
    const CMediaType full = VideoType(320);
    // The partial type is held by value, so each row owns a deep copy, and the address passed in
    // the loop stays valid.
    struct Case {
        const char* what;
        CMediaType partial;
        bool matches;
    };
    CMediaType any;
    CMediaType video(&MEDIATYPE_Video);
    CMediaType audio(&MEDIATYPE_Audio);
    CMediaType videoYuy2(&MEDIATYPE_Video);
    videoYuy2.SetSubtype(&MEDIASUBTYPE_YUY2);
    CMediaType sameFormat = VideoType(320);
    CMediaType otherFormat = VideoType(640);
    CMediaType formatTypeOnly(&MEDIATYPE_Video);
    // Names the format but has no block, so only the format type takes part in the comparison. The
    // row with 640 shows that a block, once present, is compared too.
    formatTypeOnly.SetFormatType(&FORMAT_VideoInfo);
    const Case cases[] = {
        {"everything open", any, true},
        {"major only", video, true},
        {"other major", audio, false},
        {"other subtype", videoYuy2, false},
        {"same format block", sameFormat, true},
        {"other format block", otherFormat, false},
        {"format type without block", formatTypeOnly, true},
    };
    // The complete type is the object and the partial one the argument. Whatever the partial type
    // leaves open is not compared, which is why an empty type matches.
    for (const Case& c : cases) EXPECT_EQ(full.MatchesPartial(&c.partial), c.matches) << c.what;
    EXPECT_TRUE(any.IsPartiallySpecified());
    EXPECT_FALSE(full.IsPartiallySpecified());
}

}  // namespace
