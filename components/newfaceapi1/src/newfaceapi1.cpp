// The face detector: OpenCV's Haar cascade for frontal faces on an equalised
// grey copy of the picture.
//
// A whole search of a 320 x 240 picture costs about five times what one call
// may take, so on pictures larger than 160 x 120 each call looks for the
// faces of the last call near where they were, and searches the whole
// picture for one band of face sizes; the bands take turns, largest faces
// first, and each costs at most 4/5 of a whole search of 160 x 120. Pictures
// up to that size are searched whole on every call. On a still picture every
// face is found after one round of bands (and one more call for a face that
// spans two bands).
#include "newfaceapi1.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "largest_faces.h"
#include "search_bands.h"

namespace {

using newfaceapi1::FaceBox;

// Faces smaller than this are mostly false hits on a half-size webcam picture.
constexpr int kMinFace = 20;
constexpr double kScaleStep = 1.1;
constexpr int kMinNeighbours = 3;
// A known face is looked for in its box grown by this share of its width on
// each side, at 3/4 to 3/2 of its width.
constexpr double kNearMargin = 0.5;
constexpr double kNearSmallest = 0.75, kNearLargest = 1.5;
// Scaled so that the smallest size looked for near a known face spans this
// many pixels: as fine a grid as the whole search lays on a face that size.
constexpr int kNearPixels = 30;
// Most weakly supported detections of a band looked at again on the next call.
constexpr std::size_t kMaxCandidates = 4;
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
    std::vector<newfaceapi1::Band> bands;
    std::size_t next_band = 0;
    std::vector<cv::Rect> candidates;  // weakly supported, to be looked at again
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
        const cv::Size window = detector->cascade.getOriginalWindowSize();
        const newfaceapi1::Pyramid pyramid{window.width, kScaleStep, kMinFace};
        // Up to the cost of 160 x 120 the whole picture is searched on every
        // call; a larger one in bands of 4/5 of that, which leaves room for
        // the searches near known faces.
        const int64_t whole = newfaceapi1::search_cost(pyramid, 160, 120);
        const bool at_once = newfaceapi1::search_cost(pyramid, width, height) <= whole;
        detector->bands =
            newfaceapi1::search_bands(pyramid, width, height, at_once ? whole : whole * 4 / 5);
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

namespace {

void detect(cv::CascadeClassifier& cascade, const cv::Mat& grey, int smallest, int largest,
            int neighbours, std::vector<cv::Rect>& found, std::vector<int>& support) {
    cascade.detectMultiScale(grey, found, support, kScaleStep, neighbours,
                             cv::CASCADE_SCALE_IMAGE, cv::Size(smallest, smallest),
                             cv::Size(largest, largest));
}

// One face seen twice (near two known faces, or near one and by
// the band) counts once.
bool same_face(const cv::Rect& a, const cv::Rect& b) {
    const cv::Point centre(b.x + b.width / 2, b.y + b.height / 2);
    return a.contains(centre) && b.width <= 2 * a.width && a.width <= 2 * b.width;
}

// A face of the last call, or a candidate, looked for around where it was,
// over all sizes near its own; the picture there is scaled down first, which
// makes this cheap.
void search_near(Detector& d, const cv::Rect& last, std::vector<cv::Rect>& out) {
    const int margin = static_cast<int>(last.width * kNearMargin);
    const cv::Rect area = cv::Rect(last.x - margin, last.y - margin, last.width + 2 * margin,
                                   last.height + 2 * margin) &
                          cv::Rect(0, 0, d.width, d.height);
    if (area.empty()) return;
    const double k = std::min(1.0, kNearPixels / (kNearSmallest * last.width));
    cv::Mat part;
    cv::resize(d.grey(area), part, cv::Size(), k, k, cv::INTER_AREA);
    const int smallest = std::max(kMinFace, static_cast<int>(kNearSmallest * last.width * k));
    const int largest = static_cast<int>(kNearLargest * last.width * k) + 1;
    if (part.cols < smallest || part.rows < smallest) return;
    std::vector<cv::Rect> found;
    std::vector<int> support;
    detect(d.cascade, part, smallest, largest, kMinNeighbours, found, support);
    for (const cv::Rect& r : found) {
        const cv::Rect face(area.x + static_cast<int>(r.x / k), area.y + static_cast<int>(r.y / k),
                            static_cast<int>(r.width / k), static_cast<int>(r.height / k));
        if (std::none_of(out.begin(), out.end(),
                         [&](const cv::Rect& seen) { return same_face(seen, face); }))
            out.push_back(face);
    }
}

// The whole picture searched for the next band of sizes. A face that spans
// the border of two bands may gather fewer detections in either than the
// whole search would give it, so a weakly supported one becomes a candidate,
// looked for over all its sizes on the next call, rather than a face.
void sweep_band(Detector& d, std::vector<cv::Rect>& found) {
    const newfaceapi1::Band& band = d.bands[d.next_band];
    d.next_band = (d.next_band + 1) % d.bands.size();
    std::vector<cv::Rect> swept;
    std::vector<int> support;
    detect(d.cascade, d.grey, band.smallest, band.largest, 1, swept, support);
    const std::size_t near = found.size();
    auto known = [&](const cv::Rect& r) {
        for (std::size_t i = 0; i < near; ++i)
            if (same_face(found[i], r)) return true;
        return false;
    };
    std::vector<std::pair<int, cv::Rect>> weak;
    for (std::size_t i = 0; i < swept.size(); ++i) {
        if (known(swept[i])) continue;
        if (support[i] > kMinNeighbours) {
            found.push_back(swept[i]);
        } else {
            weak.emplace_back(support[i], swept[i]);
        }
    }
    std::stable_sort(weak.begin(), weak.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    d.candidates.clear();
    for (std::size_t i = 0; i < weak.size() && i < kMaxCandidates; ++i)
        d.candidates.push_back(weak[i].second);
}

}  // namespace

extern "C" int process(void) {
    std::lock_guard lock(g_mutex);
    if (!g_detector) return 0;
    Detector& d = *g_detector;
    const std::vector<FaceBox> last = std::move(d.faces);
    d.faces.clear();
    if (!d.picture) return 0;
    try {
        const cv::Mat bgr(d.height, d.width, CV_8UC3, d.picture,
                          static_cast<size_t>(row_stride(d.width)));
        cv::cvtColor(bgr, d.grey, cv::COLOR_BGR2GRAY);
        cv::equalizeHist(d.grey, d.grey);
        std::vector<cv::Rect> found;
        std::vector<int> support;
        if (d.bands.size() == 1) {
            detect(d.cascade, d.grey, d.bands[0].smallest, d.bands[0].largest, kMinNeighbours,
                   found, support);
        } else if (!d.bands.empty()) {
            for (const FaceBox& f : last) search_near(d, {f.x, f.y, f.w, f.h}, found);
            for (const cv::Rect& c : d.candidates) search_near(d, c, found);
            sweep_band(d, found);
        }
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
