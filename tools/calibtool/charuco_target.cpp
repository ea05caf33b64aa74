// ChArUco target: dictionary names, drawing, marker detection, corner interpolation and the
// sub-pixel refinement of every corner.
#include "charuco_target.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <opencv2/aruco/charuco.hpp>
#include <opencv2/imgproc.hpp>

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

}  // namespace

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
    if (!(target.marker > 0) || !(target.marker < target.square))
        return "the marker side must be above 0 and below the square side";
    const DictionaryName* dictionary = findDictionary(target.dictionary);
    if (dictionary == nullptr) {
        std::string names;
        for (const DictionaryName& d : kDictionaries) names += std::string(" ") + d.name;
        return "unknown dictionary '" + target.dictionary + "' (known:" + names + ")";
    }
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

std::vector<TargetCorner> findCorners(const cv::Mat& grey, const TargetSpec& target) {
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

    std::vector<TargetCorner> corners;
    const int perRow = target.squaresAcross - 1;
    for (size_t i = 0; i < ids.size(); ++i) {
        TargetCorner corner;
        corner.id = ids[i];
        corner.row = found[i].y;
        corner.column = found[i].x;
        corner.down = (ids[i] / perRow + 1) * target.square;
        corner.across = (ids[i] % perRow + 1) * target.square;
        corners.push_back(corner);
    }
    std::sort(corners.begin(), corners.end(),
              [](const TargetCorner& a, const TargetCorner& b) { return a.id < b.id; });
    return corners;
}

}  // namespace pralix::calibtool
