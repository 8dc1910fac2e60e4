// Face pictures for measuring the detector: the astronaut photograph scaled,
// shifted, rotated a little, lit differently and composited several times,
// plus pictures without an upright face. Each scene is a top-down half-size
// picture (the detector's input) with the faces it shows.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "face_fixture.h"

namespace face_scenes {

struct Scene {
    std::string name;
    cv::Mat picture;  // CV_8UC3, blue-green-red, top-down
    std::vector<cv::Rect> faces;
};

// The photograph top-down, and its face (as the fixture gives it).
inline cv::Mat photograph() {
    face_fixture::Picture p =
        face_fixture::flipped(face_fixture::load_bmp(face_fixture::path("astronaut_320x240.bmp")));
    if (p.width == 0) return {};
    return cv::Mat(p.height, p.width, CV_8UC3, p.pixels.data(), face_fixture::row_bytes(p.width))
        .clone();
}
inline const cv::Rect kFace{face_fixture::kAstronautFace.x, face_fixture::kAstronautFace.y,
                            face_fixture::kAstronautFace.w, face_fixture::kAstronautFace.h};
// The head around it, with some hair, neck and background.
inline const cv::Rect kHead{80, 10, 120, 130};

inline cv::Rect scaled(const cv::Rect& r, double sx, double sy, cv::Point at = {}) {
    return {at.x + static_cast<int>(std::lround(r.x * sx)),
            at.y + static_cast<int>(std::lround(r.y * sy)),
            static_cast<int>(std::lround(r.width * sx)),
            static_cast<int>(std::lround(r.height * sy))};
}

// All scenes at width x height (a 4:3 half-size picture).
inline std::vector<Scene> make_scenes(int width, int height) {
    std::vector<Scene> scenes;
    const cv::Mat photo = photograph();
    if (photo.empty()) return scenes;
    const double sx = double(width) / photo.cols, sy = double(height) / photo.rows;
    cv::Mat whole;
    cv::resize(photo, whole, cv::Size(width, height), 0, 0, cv::INTER_AREA);
    const cv::Rect face = scaled(kFace, sx, sy);

    scenes.push_back({"photo", whole, {face}});
    cv::Mat mirrored;
    cv::flip(whole, mirrored, 1);
    scenes.push_back({"mirrored", mirrored, {{width - face.x - face.width, face.y, face.width,
                                              face.height}}});

    // Textured ground without an upright face: the photograph upside down.
    cv::Mat ground;
    cv::flip(whole, ground, 0);

    // One head, its face from 1/8 to 3/5 of the picture height, at several places.
    const cv::Mat head = photo(kHead);
    for (const double share : {0.125, 0.16, 0.2, 0.25, 0.33, 0.45, 0.6}) {
        const double k = share * height / kFace.height;
        cv::Mat tile;
        cv::resize(head, tile, cv::Size(), k, k, share * height < kFace.height ? cv::INTER_AREA
                                                                              : cv::INTER_LINEAR);
        if (tile.cols > width || tile.rows > height) continue;
        const int places[][2] = {{0, 0}, {1, 1}, {2, 2}, {2, 0}, {0, 2}};
        for (const auto& place : places) {
            const cv::Point at((width - tile.cols) * place[0] / 2,
                               (height - tile.rows) * place[1] / 2);
            Scene s{"head " + std::to_string(int(share * 100)) + "% at " +
                        std::to_string(place[0]) + std::to_string(place[1]),
                    ground.clone(),
                    {scaled(kFace - kHead.tl(), k, k, at)}};
            tile.copyTo(s.picture(cv::Rect(at, tile.size())));
            scenes.push_back(std::move(s));
        }
    }

    // Rotated a little about the face's centre.
    for (const double angle : {-12.0, -8.0, -4.0, 4.0, 8.0, 12.0}) {
        const cv::Point2f centre(face.x + face.width / 2.0f, face.y + face.height / 2.0f);
        cv::Mat turned;
        cv::warpAffine(whole, turned, cv::getRotationMatrix2D(centre, angle, 1.0),
                       whole.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT);
        scenes.push_back({"rotated " + std::to_string(int(angle)), turned, {face}});
    }

    // Light and noise.
    const struct {
        const char* name;
        double gain, offset;
    } lights[] = {{"dark", 0.45, 0}, {"bright", 1.3, 30}, {"flat", 0.5, 64}};
    for (const auto& l : lights) {
        cv::Mat lit;
        whole.convertTo(lit, -1, l.gain, l.offset);
        scenes.push_back({l.name, lit, {face}});
    }
    {
        cv::Mat noise(whole.size(), CV_16SC3), noisy;
        cv::RNG rng(7);
        rng.fill(noise, cv::RNG::NORMAL, 0, 10);
        whole.convertTo(noisy, CV_16SC3);
        noisy += noise;
        noisy.convertTo(noisy, CV_8UC3);
        scenes.push_back({"noisy", noisy, {face}});
    }

    // Several people: two or three heads of different sizes side by side.
    const std::vector<std::vector<double>> groups = {{0.3, 0.3}, {0.4, 0.22}, {0.25, 0.3, 0.2}};
    for (const auto& shares : groups) {
        Scene s{"group of " + std::to_string(shares.size()), ground.clone(), {}};
        int x = 0;
        for (const double share : shares) {
            const double k = share * height / kFace.height;
            cv::Mat tile;
            cv::resize(head, tile, cv::Size(), k, k, cv::INTER_AREA);
            const cv::Point at(x, (height - tile.rows) / 2);
            if (at.x + tile.cols > width) break;
            tile.copyTo(s.picture(cv::Rect(at, tile.size())));
            s.faces.push_back(scaled(kFace - kHead.tl(), k, k, at));
            x += tile.cols + width / 40;
        }
        scenes.push_back(std::move(s));
    }

    // No upright face.
    scenes.push_back({"upside down", ground, {}});
    scenes.push_back({"grey", cv::Mat(height, width, CV_8UC3, cv::Scalar::all(128)), {}});
    {
        cv::Mat noise(height, width, CV_8UC3);
        cv::RNG rng(11);
        rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
        cv::GaussianBlur(noise, noise, cv::Size(0, 0), 1.5);
        scenes.push_back({"noise", noise, {}});
    }
    {
        // The photograph's lower right (suit, flag, background) filling the picture.
        cv::Mat rest;
        cv::resize(photo(cv::Rect(180, 110, 140, 130)), rest, cv::Size(width, height));
        scenes.push_back({"suit", rest, {}});
    }
    return scenes;
}

// A detection finds a face when its centre lies inside the face and its
// width is within half and twice the face's.
inline bool finds(const cv::Rect& found, const cv::Rect& face) {
    const cv::Point centre(found.x + found.width / 2, found.y + found.height / 2);
    return face.contains(centre) && found.width * 2 >= face.width &&
           found.width <= 2 * face.width;
}

struct Score {
    int faces = 0, found = 0, false_hits = 0;
    void add(const std::vector<cv::Rect>& truth, const std::vector<cv::Rect>& detections) {
        faces += static_cast<int>(truth.size());
        for (const cv::Rect& t : truth) {
            for (const cv::Rect& d : detections) {
                if (finds(d, t)) {
                    ++found;
                    break;
                }
            }
        }
        for (const cv::Rect& d : detections) {
            bool any = false;
            for (const cv::Rect& t : truth) any = any || finds(d, t);
            false_hits += !any;
        }
    }
    double recall() const { return faces ? double(found) / faces : 0.0; }
};

}  // namespace face_scenes
