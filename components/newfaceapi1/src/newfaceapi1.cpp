// The face detector: OpenCV's Haar cascade for frontal faces on an equalised
// grey copy of the picture.
#include "newfaceapi1.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "largest_faces.h"

namespace {

using newfaceapi1::FaceBox;

// Faces smaller than this are mostly false hits on a half-size webcam picture.
constexpr int kMinFace = 20;
// Largest picture side accepted; larger sizes are a caller's mistake and
// would only make the row arithmetic overflow.
constexpr int kMaxSide = 16384;

struct Detector {
    cv::CascadeClassifier cascade;
    int width = 0;
    int height = 0;
    unsigned char* picture = nullptr;
    cv::Mat grey;
    std::vector<FaceBox> faces;
};

std::mutex g_mutex;
std::unique_ptr<Detector> g_detector;  // none until initialize() succeeds

int row_stride(int width) {
    return ((width * 24 + 31) / 32) * 4;
}

}  // namespace

extern "C" int initialize(int width, int height, const char* folder) {
    std::lock_guard lock(g_mutex);
    g_detector.reset();
    // Detection runs on the caller's thread alone: the filter calls it from a
    // thread of below-normal priority, which a pool of OpenCV workers at
    // normal priority would defeat.
    cv::setNumThreads(0);
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || !folder) return 0;
    try {
        auto detector = std::make_unique<Detector>();
        std::string path(folder);
        if (path.empty()) return 0;
        if (path.back() != '/') path += '/';
        path += NEWFACEAPI1_CASCADE;
        // Checked first: OpenCV would print an error of its own for a missing file.
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec)) return 0;
        if (!detector->cascade.load(path) || detector->cascade.empty()) return 0;
        detector->width = width;
        detector->height = height;
        g_detector = std::move(detector);
        return 1;
    } catch (...) {
        return 0;
    }
}

extern "C" void set_bmp_data(unsigned char* picture) {
    std::lock_guard lock(g_mutex);
    if (g_detector) g_detector->picture = picture;
}

extern "C" int process(void) {
    std::lock_guard lock(g_mutex);
    if (!g_detector) return 0;
    Detector& d = *g_detector;
    d.faces.clear();
    if (!d.picture) return 0;
    try {
        const cv::Mat bgr(d.height, d.width, CV_8UC3, d.picture,
                          static_cast<size_t>(row_stride(d.width)));
        cv::cvtColor(bgr, d.grey, cv::COLOR_BGR2GRAY);
        cv::equalizeHist(d.grey, d.grey);
        std::vector<cv::Rect> found;
        d.cascade.detectMultiScale(d.grey, found, 1.1, 3, cv::CASCADE_SCALE_IMAGE,
                                   cv::Size(kMinFace, kMinFace));
        std::vector<FaceBox> boxes;
        boxes.reserve(found.size());
        for (const cv::Rect& r : found) {
            // Clip to the picture so that a record never points outside it.
            const cv::Rect c = r & cv::Rect(0, 0, d.width, d.height);
            if (c.width > 0 && c.height > 0) boxes.push_back({c.x, c.y, c.width, c.height});
        }
        d.faces = newfaceapi1::largest_faces(std::move(boxes), NEWFACEAPI1_MAX_FACES);
        return static_cast<int>(d.faces.size());
    } catch (...) {
        d.faces.clear();
        return 0;
    }
}

extern "C" void get_face_pos(int* records) {
    std::lock_guard lock(g_mutex);
    if (!g_detector || !records) return;
    for (const FaceBox& f : g_detector->faces) {
        *records++ = f.x;
        *records++ = f.y;
        *records++ = f.w;
        *records++ = f.h;
    }
}

extern "C" void uninitialize(void) {
    std::lock_guard lock(g_mutex);
    g_detector.reset();
}
