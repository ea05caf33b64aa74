// ChArUco target: dictionary names, drawing, marker detection, corner interpolation and the
// sub-pixel refinement of every corner.
#include "charuco_target.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <opencv2/aruco/charuco.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>

namespace pralix::calibtool {

namespace {

struct DictionaryName {
    const char* name;
    cv::aruco::PREDEFINED_DICTIONARY_NAME id;
};

constexpr DictionaryName kDictionaries[] = {
    {"4X4_50", cv::aruco::DICT_4X4_50},
    {"4X4_100", cv::aruco::DICT_4X4_100},
    {"4X4_250", cv::aruco::DICT_4X4_250},
    {"4X4_1000", cv::aruco::DICT_4X4_1000},
    {"5X5_50", cv::aruco::DICT_5X5_50},
    {"5X5_100", cv::aruco::DICT_5X5_100},
    {"5X5_250", cv::aruco::DICT_5X5_250},
    {"5X5_1000", cv::aruco::DICT_5X5_1000},
    {"6X6_50", cv::aruco::DICT_6X6_50},
    {"6X6_100", cv::aruco::DICT_6X6_100},
    {"6X6_250", cv::aruco::DICT_6X6_250},
    {"6X6_1000", cv::aruco::DICT_6X6_1000},
    {"7X7_50", cv::aruco::DICT_7X7_50},
    {"7X7_100", cv::aruco::DICT_7X7_100},
    {"7X7_250", cv::aruco::DICT_7X7_250},
    {"7X7_1000", cv::aruco::DICT_7X7_1000},
    {"ARUCO_ORIGINAL", cv::aruco::DICT_ARUCO_ORIGINAL},
    {"APRILTAG_16h5", cv::aruco::DICT_APRILTAG_16h5},
    {"APRILTAG_25h9", cv::aruco::DICT_APRILTAG_25h9},
    {"APRILTAG_36h10", cv::aruco::DICT_APRILTAG_36h10},
    {"APRILTAG_36h11", cv::aruco::DICT_APRILTAG_36h11},
};

bool sameName(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    }
    return i == a.size() && b[i] == '\0';
}

const DictionaryName* findDictionary(const std::string& name) {
    for (const DictionaryName& d : kDictionaries) {
        if (sameName(name, d.name)) return &d;
    }
    return nullptr;
}

cv::Ptr<cv::aruco::Dictionary> dictionaryOf(const TargetSpec& target) {
    return cv::aruco::getPredefinedDictionary(findDictionary(target.dictionary)->id);
}

cv::Ptr<cv::aruco::CharucoBoard> boardOf(const TargetSpec& target) {
    return cv::aruco::CharucoBoard::create(target.squaresAcross, target.squaresDown,
                                           static_cast<float>(target.square),
                                           static_cast<float>(target.marker), dictionaryOf(target));
}

double sideLength(const std::vector<cv::Point2f>& quad) {
    double sum = 0;
    for (size_t i = 0; i < quad.size(); ++i) {
        const cv::Point2f d = quad[(i + 1) % quad.size()] - quad[i];
        sum += std::hypot(d.x, d.y);
    }
    return sum / static_cast<double>(quad.size());
}

struct Vector2 {
    double x = 0;  // column
    double y = 0;  // row
};

// The check of one corner's window (see findCorners): the pixels around the refined corner, in
// a square of radius pixels, fall into the two pairs of opposite squares that meet there, told
// apart by the target's local directions (across, down; pixels per unit). Pixels within guard
// pixels of the squares' edges are left out, as the blur mixes the levels there. Each pair must
// show one level: a pixel more than 30 % of the contrast off its pair's median level is foreign.
bool windowShowsOnlyTheSquares(const cv::Mat& grey, cv::Point2f corner, int radius, Vector2 across,
                               Vector2 down) {
    const double acrossLength = std::hypot(across.x, across.y);
    const double downLength = std::hypot(down.x, down.y);
    const double det = across.x * down.y - across.y * down.x;
    if (acrossLength == 0 || downLength == 0 || det == 0) return false;
    const double guard = std::min(2.5, radius / 2.0);
    std::vector<int> pairs[2];
    const int cx = int(std::lround(corner.x)), cy = int(std::lround(corner.y));
    for (int y = cy - radius; y <= cy + radius; ++y) {
        for (int x = cx - radius; x <= cx + radius; ++x) {
            const double dx = x - corner.x, dy = y - corner.y;
            // Distances from the two edges through the corner: the one along across, the one
            // along down.
            const double fromAcrossEdge = std::abs(across.x * dy - across.y * dx) / acrossLength;
            const double fromDownEdge = std::abs(down.x * dy - down.y * dx) / downLength;
            if (fromAcrossEdge < guard || fromDownEdge < guard) continue;
            // (dx, dy) = a across + b down.
            const double a = (dx * down.y - dy * down.x) / det;
            const double b = (across.x * dy - across.y * dx) / det;
            pairs[(a > 0) == (b > 0) ? 0 : 1].push_back(grey.at<uint8_t>(y, x));
        }
    }
    // Too small a window to judge (tiny squares): keep the corner.
    if (pairs[0].size() < 8 || pairs[1].size() < 8) return true;
    int levels[2];
    for (int k = 0; k < 2; ++k) {
        std::vector<int> sorted = pairs[k];
        std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2),
                         sorted.end());
        levels[k] = sorted[sorted.size() / 2];
    }
    const double contrast = std::abs(levels[0] - levels[1]);
    if (contrast < 20) return false;
    size_t foreign = 0, total = 0;
    for (int k = 0; k < 2; ++k) {
        for (int value : pairs[k]) {
            if (std::abs(value - levels[k]) > 0.3 * contrast) ++foreign;
            ++total;
        }
    }
    return foreign * 50 <= total;  // up to 2 %: noise, dust
}

std::string shortNumber(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

}  // namespace

int markerCells(const TargetSpec& target) {
    const DictionaryName* dictionary = findDictionary(target.dictionary);
    if (dictionary == nullptr) return 0;
    return cv::aruco::getPredefinedDictionary(dictionary->id)->markerSize + 2;
}

const char* dropReasonText(DropReason reason) {
    switch (reason) {
        case DropReason::LeavesImage:
            return "window leaves the image";
        case DropReason::NotOnTarget:
            return "window not all on the target";
        case DropReason::Outlier:
            return "misfit far above the rest";
    }
    return "";
}

bool readSquares(const std::string& text, int& across, int& down) {
    const size_t x = text.find_first_of("xX");
    if (x == std::string::npos) return false;
    const auto whole = [](const std::string& part, int& value) {
        const char* end = part.data() + part.size();
        const auto [stop, error] = std::from_chars(part.data(), end, value);
        return !part.empty() && error == std::errc() && stop == end;
    };
    return whole(text.substr(0, x), across) && whole(text.substr(x + 1), down);
}

std::string checkTarget(const TargetSpec& target) {
    if (target.squaresAcross < 2 || target.squaresDown < 2 || target.squaresAcross > 1000 ||
        target.squaresDown > 1000)
        return "the target needs 2 to 1000 squares each way, not " +
               std::to_string(target.squaresAcross) + "x" + std::to_string(target.squaresDown);
    if (!(target.square > 0) || !std::isfinite(target.square))
        return "the square side must be above 0";
    if (!(target.marker > 0) || !std::isfinite(target.marker))
        return "the marker side must be above 0";
    // Smaller markers hold too few pixels to be found wherever the corners are sharp enough.
    if (target.marker < target.square / 4)
        return "the marker side must be at least a quarter of the square side (" +
               shortNumber(target.square / 4) + "), not " + shortNumber(target.marker);
    const DictionaryName* dictionary = findDictionary(target.dictionary);
    if (dictionary == nullptr) {
        std::string names;
        for (const DictionaryName& d : kDictionaries) names += std::string(" ") + d.name;
        return "unknown dictionary '" + target.dictionary + "' (known:" + names + ")";
    }
    // A marker is found by its black frame, which needs white around it: at least one of its
    // cells (bits + 2 across, the frame included) on every side within the square.
    const int cells = markerCells(target);
    const double largest = target.square * cells / (cells + 2);
    if (target.marker > largest * (1 + 1e-9))
        return "a marker of " + shortNumber(target.marker) +
               " leaves no white border in a square of " + shortNumber(target.square) +
               ": dictionary " + dictionary->name + " needs a marker of at most " +
               shortNumber(largest);
    const long long squares = static_cast<long long>(target.squaresAcross) * target.squaresDown;
    const long long markers = squares / 2;  // the white squares
    const int size = cv::aruco::getPredefinedDictionary(dictionary->id)->bytesList.rows;
    if (markers > size)
        return "a " + std::to_string(target.squaresAcross) + "x" +
               std::to_string(target.squaresDown) + " target needs " + std::to_string(markers) +
               " markers; dictionary " + dictionary->name + " holds " + std::to_string(size);
    return {};
}

cv::Mat drawTarget(const TargetSpec& target, double pixelsPerUnit, int marginPixels) {
    const int square = static_cast<int>(std::lround(target.square * pixelsPerUnit));
    const cv::Size size(target.squaresAcross * square + 2 * marginPixels,
                        target.squaresDown * square + 2 * marginPixels);
    cv::Mat image;
    boardOf(target)->draw(size, image, marginPixels, 1);
    return image;
}

std::vector<TargetCorner> findCorners(const cv::Mat& grey, const TargetSpec& target,
                                      std::vector<DroppedCorner>* dropped) {
    const cv::Ptr<cv::aruco::Dictionary> dictionary = dictionaryOf(target);
    const cv::Ptr<cv::aruco::CharucoBoard> board = boardOf(target);
    std::vector<std::vector<cv::Point2f>> markers, rejected;
    std::vector<int> markerIds;
    cv::aruco::detectMarkers(grey, dictionary, markers, markerIds,
                             cv::aruco::DetectorParameters::create(), rejected);
    if (markerIds.empty()) return {};
    cv::aruco::refineDetectedMarkers(grey, board, markers, markerIds, rejected);
    // One neighbouring marker is enough for a corner, so that the corners along the edge of a
    // partial view (whose markers on the far side are cut off) are found too.
    std::vector<cv::Point2f> found;
    std::vector<int> ids;
    cv::aruco::interpolateCornersCharuco(markers, markerIds, grey, board, found, ids, cv::noArray(),
                                         cv::noArray(), 1);
    if (ids.empty()) return {};

    // The interpolation's own refinement reports corners half a pixel off the centre-of-pixel
    // convention (a corner between pixels 49 and 50 comes back at 50). Refine again from its
    // estimate with a window that stays inside the white gap between a corner and the nearest
    // marker, whose edges would pull the corner.
    std::vector<double> sides;
    for (const auto& quad : markers) sides.push_back(sideLength(quad));
    std::nth_element(sides.begin(), sides.begin() + std::ptrdiff_t(sides.size() / 2), sides.end());
    const double pixelsPerUnit = sides[sides.size() / 2] / target.marker;
    const double gap = (target.square - target.marker) / 2 * pixelsPerUnit;
    const int half = std::clamp(static_cast<int>(0.75 * gap), 2, 15);
    cv::cornerSubPix(grey, found, cv::Size(half, half), cv::Size(-1, -1),
                     cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 100, 1e-4));

    // The window checked: the refinement window and 2 pixels around it (an edge just outside
    // the window still reaches into it through the blur), but not into the markers.
    const int radius = std::max(half, std::min(half + 2, static_cast<int>(gap) - 1));
    // The target's local directions at each marker: its sides, corners in OpenCV's order
    // (top-left, top-right, bottom-right, bottom-left of the printed marker).
    std::vector<Vector2> centres, acrosses, downs;
    for (const auto& q : markers) {
        centres.push_back(
            {(q[0].x + q[1].x + q[2].x + q[3].x) / 4.0, (q[0].y + q[1].y + q[2].y + q[3].y) / 4.0});
        acrosses.push_back({(q[1].x - q[0].x + q[2].x - q[3].x) / 2 / target.marker,
                            (q[1].y - q[0].y + q[2].y - q[3].y) / 2 / target.marker});
        downs.push_back({(q[3].x - q[0].x + q[2].x - q[1].x) / 2 / target.marker,
                         (q[3].y - q[0].y + q[2].y - q[1].y) / 2 / target.marker});
    }

    std::vector<TargetCorner> corners;
    const int perRow = target.squaresAcross - 1;
    for (size_t i = 0; i < ids.size(); ++i) {
        TargetCorner corner;
        corner.id = ids[i];
        corner.row = found[i].y;
        corner.column = found[i].x;
        corner.down = (ids[i] / perRow + 1) * target.square;
        corner.across = (ids[i] % perRow + 1) * target.square;
        const cv::Point2f at = found[i];
        std::optional<DropReason> reason;
        if (!(at.x - radius >= 0 && at.y - radius >= 0 && at.x + radius <= grey.cols - 1 &&
              at.y + radius <= grey.rows - 1)) {
            reason = DropReason::LeavesImage;
        } else {
            size_t nearest = 0;
            double closest = INFINITY;
            for (size_t m = 0; m < centres.size(); ++m) {
                const double d = std::hypot(centres[m].x - at.x, centres[m].y - at.y);
                if (d < closest) {
                    closest = d;
                    nearest = m;
                }
            }
            if (!windowShowsOnlyTheSquares(grey, at, radius, acrosses[nearest], downs[nearest]))
                reason = DropReason::NotOnTarget;
        }
        if (!reason) {
            corners.push_back(corner);
        } else if (dropped != nullptr) {
            dropped->push_back({corner, *reason});
        }
    }
    const auto byId = [](const TargetCorner& a, const TargetCorner& b) { return a.id < b.id; };
    std::sort(corners.begin(), corners.end(), byId);
    return corners;
}

}  // namespace pralix::calibtool
