// "calibtool board" and "calibtool fit": option parsing, image files, and the fit's report.
#include "target_commands.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "calib_fit.h"
#include "charuco_target.h"
#include "fit_report.h"
#include "number_text.h"
#include "replace_file.h"

namespace pralix::calibtool {

namespace {

// Exit status for wrong arguments, but also for files that cannot be read or written, oversized
// images and exceptions of the image library. Status 1 is kept for a fit that was tried and
// refused.
constexpr int kUsageStatus = 2;

// A whole-text decimal number, read as calibtool reads every number (no hexadecimal).
bool readNumber(const std::string& text, double& value) { return parseNumber(text, &value); }

// A limit as the user gave it: 0.3, not 0.300000.
std::string shortNumber(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Returns the status so that callers can leave with it in one statement.
int usageError(const std::string& problem) {
    std::fprintf(stderr, "calibtool: %s\n\n%s", problem.c_str(), targetUsage());
    return kUsageStatus;
}

// The options both commands share, and the ones of each; values come as "--name value".
struct TargetOptions {
    TargetSpec target;
    // The target has default values of its own, so these flags are what tells a given option from
    // a default. parse insists on all four; no target is assumed silently.
    bool hasSquares = false, hasSquare = false, hasMarker = false, hasDictionary = false;
    std::string out;
    // Zero means not given; parse accepts only values above 0, so the two cannot be confused.
    double pixelsPerUnit = 0;
    int margin = -1;  // board: pixels; -1: half a square
    int order = 3;
    // Added to each corner's object position before the fit. The corner lists kept per image stay
    // relative to the target.
    double originDown = 0, originAcross = 0;
    // The fit is refused (exit status 1) when its residuals at the corners it keeps exceed
    // these, in pixels.
    double maxRms = 0.3;
    double maxError = 1.0;
    // The report picture: empty for the default beside --out, "none" for none.
    std::string report;
    std::vector<std::string> images;
};

// Parses argv into options; returns the problem, empty on success. Options that the command
// does not take are refused.
std::string parse(bool isFit, int argc, char** argv, TargetOptions& o) {
    // Reading starts at index 0, so argv must begin after the command's name. An option given
    // twice keeps its last value, while images add up in the order given. After an error the
    // options may be partly filled and must not be used.
    for (int i = 0; i < argc; ++i) {
        const std::string name = argv[i];
        // This matches the prefix only. A single dash does not make an option: fit takes such an
        // argument as an image name.
        if (name.rfind("--", 0) != 0) {
            if (!isFit) return "unexpected argument '" + name + "'";
            o.images.push_back(name);
            continue;
        }
        if (i + 1 >= argc) return name + " needs a value";
        // The next argument is taken as the value even when it starts with a dash, which is what
        // lets --origin accept -10,-10.
        const std::string value = argv[++i];
        double number = 0;
        if (name == "--squares") {
            if (!readSquares(value, o.target.squaresAcross, o.target.squaresDown))
                return "--squares needs ACROSSxDOWN, e.g. 12x9, not '" + value + "'";
            o.hasSquares = true;
        } else if (name == "--square") {
            if (!readNumber(value, o.target.square)) return "--square needs a number";
            o.hasSquare = true;
        } else if (name == "--marker") {
            if (!readNumber(value, o.target.marker)) return "--marker needs a number";
            o.hasMarker = true;
        } else if (name == "--dict") {
            o.target.dictionary = value;
            o.hasDictionary = true;
        } else if (name == "--out") {
            if (value.empty()) return "--out needs a file name";
            o.out = value;
        } else if (name == "--px-per-unit" && !isFit) {
            if (!readNumber(value, o.pixelsPerUnit) || !(o.pixelsPerUnit > 0))
                return "--px-per-unit needs a number above 0";
        } else if (name == "--margin" && !isFit) {
            // The range is checked before the cast to int further down, and the comparison with
            // floor refuses fractions such as 2.5.
            if (!readNumber(value, number) || number < 0 || number > 100000 ||
                number != std::floor(number))
                return "--margin needs a whole number of pixels";
            o.margin = static_cast<int>(number);
        } else if (name == "--order" && isFit) {
            // The number is read as a double, so "3.0" is accepted as 3 and "2.5" is refused. The
            // bounds come from the fit's own constants, but the message spells them out and has to
            // follow when they change.
            if (!readNumber(value, number) || number != std::floor(number) ||
                number < kLowestOrder || number > kHighestOrder)
                return "--order needs 1, 2, 3 or 4, not '" + value + "'";
            o.order = static_cast<int>(number);
        } else if ((name == "--max-rms" || name == "--max-error") && isFit) {
            if (!readNumber(value, number) || !(number > 0))
                return name + " needs a number of pixels above 0, not '" + value + "'";
            (name == "--max-rms" ? o.maxRms : o.maxError) = number;
        } else if (name == "--report" && isFit) {
            if (value.empty()) return "--report needs a file name, or none";
            o.report = value;
        } else if (name == "--origin" && isFit) {
            const size_t comma = value.find(',');
            // The test for a missing comma must come first, since the substr calls rely on its
            // position. The text is split at the first comma, so "1,2,3" leaves "2,3" for the
            // second number, which is refused because a number must fill its whole text.
            if (comma == std::string::npos || !readNumber(value.substr(0, comma), o.originDown) ||
                !readNumber(value.substr(comma + 1), o.originAcross))
                return "--origin needs DOWN,ACROSS, e.g. -10,-10, not '" + value + "'";
        } else {
            return "unknown option " + name;
        }
    }
    if (!o.hasSquares || !o.hasSquare || !o.hasMarker || !o.hasDictionary)
        return "give the target with --squares, --square, --marker and --dict";
    // This runs before the pixel checks below, which rely on a known dictionary: markerCells gives
    // 0 for an unknown one, and the minimum marker size would then be 0.
    if (std::string problem = checkTarget(o.target); !problem.empty()) return problem;
    if (o.out.empty()) return "--out is required";
    if (!isFit) {
        if (o.pixelsPerUnit <= 0) return "--px-per-unit is required";
        const double squarePixels = o.target.square * o.pixelsPerUnit;
        // The tolerance is relative and absorbs the rounding of decimal fractions in binary. A
        // square of 20 at 11.8 pixels per unit gives 236 and passes; at 11.81 it gives 236.2 and
        // is refused.
        if (std::abs(squarePixels - std::round(squarePixels)) > 1e-9 * squarePixels ||
            squarePixels < 8)
            return "a square must be a whole number of pixels, at least 8 (--square x "
                   "--px-per-unit is " +
                   std::to_string(squarePixels) + ")";
        // Two pixels a marker cell at least, or the printed markers lose their bits.
        const int cells = markerCells(o.target);
        const double markerPixels = o.target.marker * o.pixelsPerUnit;
        // A 4X4 marker has 6 cells with its frame and needs 12 pixels. A marker of 15 at 0.5
        // pixels per unit is 7.5 pixels and is refused, although its square of 20 passes with 10
        // pixels.
        if (markerPixels < 2.0 * cells)
            return "a marker of " + shortNumber(markerPixels) + " pixels cannot show its " +
                   std::to_string(cells) + " x " + std::to_string(cells) +
                   " cells; take at least " + std::to_string(2 * cells) + " pixels per marker";
    } else if (o.images.empty()) {
        return "give one or more images of the target";
    }
    return {};
}

int board(const TargetOptions& o) {
    // parse has already made sure that the product is whole up to rounding; lround removes that
    // last error, where a plain cast could lose a pixel.
    const int square = static_cast<int>(std::lround(o.target.square * o.pixelsPerUnit));
    const int margin = o.margin >= 0 ? o.margin : square / 2;
    // Computed in 64 bits, so that the size can be compared before it has to fit an int. 12 x 9
    // squares of 236 pixels with the default margin of 118 give 3068 x 2360.
    const long long width = static_cast<long long>(o.target.squaresAcross) * square + 2LL * margin;
    const long long height = static_cast<long long>(o.target.squaresDown) * square + 2LL * margin;
    // Tested before drawTarget, so that an oversized image is refused without being allocated.
    if (width > 32767 || height > 32767)
        return usageError("the image would be " + std::to_string(width) + " x " +
                          std::to_string(height) + " pixels; take fewer pixels per unit");
    cv::Mat image = drawTarget(o.target, o.pixelsPerUnit, margin);
    // Encoded in memory, then written beside --out and renamed over it: a failed write leaves
    // what was there.
    const size_t dot = o.out.find_last_of('.');
    const size_t slash = o.out.find_last_of("/\\");
    std::vector<uchar> encoded;
    bool isEncoded = false;
    // The dot counts only after the last folder separator: "out.d/board" has no extension. The
    // extension, dot included, selects the format in imencode.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        try {
            // An extension without an encoder can surface as an exception, while other failures
            // return false. Both end in the same message below.
            isEncoded = cv::imencode(o.out.substr(dot), image, encoded);
        } catch (const cv::Exception&) {
            isEncoded = false;
        }
    }
    if (!isEncoded) {
        std::fprintf(stderr,
                     "calibtool: cannot write '%s': give an image file name such as board.png\n",
                     o.out.c_str());
        return kUsageStatus;
    }
    if (const std::string failed = writeFileReplacing(o.out, encoded.data(), encoded.size());
        !failed.empty()) {
        std::fprintf(stderr, "calibtool: cannot write '%s': %s\n", o.out.c_str(), failed.c_str());
        return kUsageStatus;
    }
    std::printf("target     %dx%d squares of %g, markers %g, dictionary %s\n",
                o.target.squaresAcross, o.target.squaresDown, o.target.square, o.target.marker,
                o.target.dictionary.c_str());
    std::printf("image      %d x %d pixels, %g pixels per unit, %d pixels of margin\n", image.cols,
                image.rows, o.pixelsPerUnit, margin);
    std::printf("written    %s\n", o.out.c_str());
    // 25.4 millimetres make an inch, so 11.8 pixels per millimetre are shown as 299.7 dpi.
    std::printf(
        "Print it at %g pixels per unit (for millimetres: %.1f dpi) and measure a square.\n",
        o.pixelsPerUnit, o.pixelsPerUnit * 25.4);
    return 0;
}

// The images of one fit must show the target where it lay: the same corner at the same pixel.
// Returns the problem, naming the first image that disagrees with an earlier one, or empty.
// The median distance of the shared corners is compared with the largest residual allowed.
std::string checkImagesAgree(const std::vector<std::string>& paths,
                             const std::vector<std::vector<TargetCorner>>& found, double limit) {
    // Both lists must run in parallel, one entry of found for each path. Each image is compared
    // with all earlier ones, so no image serves as the reference. With fewer than two images there
    // is nothing to compare.
    for (size_t b = 1; b < found.size(); ++b) {
        for (size_t a = 0; a < b; ++a) {
            std::vector<double> distances;
            for (const TargetCorner& p : found[a]) {
                for (const TargetCorner& q : found[b]) {
                    if (p.id == q.id)
                        distances.push_back(std::hypot(p.row - q.row, p.column - q.column));
                }
            }
            // Two images without a common corner say nothing about each other, so the pair is
            // passed over and not treated as a disagreement.
            if (distances.empty()) continue;
            // Only the middle element has to be in its place, so a full sort is not needed. For an
            // even count it is the upper of the two middle ones: index 2 of 4.
            std::nth_element(distances.begin(),
                             distances.begin() + std::ptrdiff_t(distances.size() / 2),
                             distances.end());
            const double median = distances[distances.size() / 2];
            // The median ignores a few badly found corners: distances of 0.1, 0.2 and 5 px give
            // 0.2 and pass a limit of 1. A target that was moved shifts most corners and fails.
            if (median > limit) {
                char text[160];
                // The buffer takes only the middle of the sentence, whose length is bounded. The
                // paths can be of any length and are joined as strings.
                std::snprintf(text, sizeof text,
                              "' %.1f px (median of %zu shared corners) from where '", median,
                              distances.size());
                return "'" + paths[b] + "' shows the target" + text + paths[a] +
                       "' shows it; the target must lie still for all images of one fit";
            }
        }
    }
    return {};
}

// Images above this are refused: finding the target takes about 7 bytes and 60 ns a pixel,
// 700 MB and several seconds here.
constexpr uint64_t kLargestImagePixels = 100'000'000;

// The size a PNG file's header gives (width, height), without decoding it; nothing for a file
// that is no PNG.
std::optional<std::pair<uint32_t, uint32_t>> pngSize(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char head[24] = {};
    // A missing file or one shorter than 24 bytes also gives nothing here; it is left to readGrey
    // to find it unreadable.
    if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return std::nullopt;
    static const unsigned char kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // A PNG starts with 8 signature bytes, then the first chunk's 4-byte length and its type at
    // offset 12. IHDR comes first, with the width at offset 16 and the height at 20.
    if (std::memcmp(head, kSignature, sizeof kSignature) != 0 ||
        std::memcmp(head + 12, "IHDR", 4) != 0)
        return std::nullopt;
    // PNG stores numbers with the high byte first: 00 00 0F A0 is 4000. Each byte is widened to
    // unsigned before the shift, since a plain byte would become a signed int and could be shifted
    // into its sign bit.
    const auto big = [&](int at) {
        return uint32_t(head[at]) << 24 | uint32_t(head[at + 1]) << 16 |
               uint32_t(head[at + 2]) << 8 | uint32_t(head[at + 3]);
    };
    return std::make_pair(big(16), big(20));
}

// An image as 8-bit grey. Images of more than 8 bits are scaled by their own range (smallest to
// largest sample): a 10- or 12-bit camera's 16-bit file uses only the low bits, which a cut to
// the high byte would leave nearly black.
cv::Mat readGrey(const std::string& path) {
    cv::Mat image = cv::imread(path, cv::IMREAD_GRAYSCALE | cv::IMREAD_ANYDEPTH);
    // An unreadable file comes back as an empty image, which the caller must test for. 8-bit
    // images keep their values and are not stretched.
    if (image.empty() || image.depth() == CV_8U) return image;
    double low = 0, high = 0;
    cv::minMaxLoc(image, &low, &high);
    cv::Mat grey;
    // With samples from 64 to 4144 the scale is 255 / 4080 = 0.0625: 64 becomes 0, 1084 becomes 64
    // and 4144 becomes 255. An image of one single value would divide by zero; it takes scale 1
    // and becomes all 0.
    const double scale = high > low ? 255.0 / (high - low) : 1.0;
    image.convertTo(grey, CV_8U, scale, -low * scale);
    return grey;
}

// The default report for a calibration file: beside it, named after it ("mid.cal" gives
// "mid_report.png").
std::string reportBeside(const std::string& out) {
    const size_t slash = out.find_last_of("/\\");
    const size_t dot = out.find_last_of('.');
    // A dot in a folder's name is no extension: "runs/v1.2/mid" gives "runs/v1.2/mid_report.png".
    const bool hasExtension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    return (hasExtension ? out.substr(0, dot) : out) + "_report.png";
}

// What one image gave: the corners kept, and the ones dropped with the reason.
struct ImageCorners {
    std::string path;
    // Positions in both lists are relative to the target, without --origin. Code that mixes them
    // with the corners passed to the fit has to add or subtract the origin.
    std::vector<TargetCorner> kept;
    std::vector<DroppedCorner> dropped;
    // Holds the reduced picture from the start; its corners are added once the fit has given their
    // misfits.
    ReportImage report;
};

// "3 window leaves the image, 2 window not all on the target"
std::string dropCounts(const std::vector<DroppedCorner>& dropped) {
    // The order of the parts is the order of the reasons listed here, not that of the corners.
    // Reasons without a corner are left out, and a new DropReason has to be added to the list to
    // be counted.
    std::string text;
    for (DropReason reason :
         {DropReason::LeavesImage, DropReason::NotOnTarget, DropReason::Outlier}) {
        const auto count =
            std::count_if(dropped.begin(), dropped.end(),
                          [&](const DroppedCorner& d) { return d.reason == reason; });
        if (count == 0) continue;
        if (!text.empty()) text += ", ";
        text += std::to_string(count) + " " + dropReasonText(reason);
    }
    return text;
}

// Collects the corners of all images into one list, checks that the images agree, fits once, and
// only then judges the residuals and writes files. The returns before the residual check leave
// neither a calibration nor a report.
int fit(const TargetOptions& o) {
    std::vector<ImageCorners> images;
    std::vector<TargetCorner> corners;
    // Runs parallel to corners: imageOf[k] is the index in images of the image that corners[k]
    // came from. It leads an outlier of the common fit back to its image.
    std::vector<size_t> imageOf;  // by corner
    for (const std::string& path : o.images) {
        // For a PNG the size is known from the header, so an oversized one is refused before it is
        // decoded. The product is taken in 64 bits because two 32-bit sides can overflow 32.
        if (const auto size = pngSize(path);
            size && uint64_t(size->first) * size->second > kLargestImagePixels) {
            std::fprintf(stderr,
                         "calibtool: '%s' is %u x %u pixels; fit takes images of up to %llu "
                         "megapixels\n",
                         path.c_str(), size->first, size->second,
                         static_cast<unsigned long long>(kLargestImagePixels / 1000000));
            return kUsageStatus;
        }
        cv::Mat grey;
        try {
            grey = readGrey(path);
        } catch (const cv::Exception&) {
            grey.release();
        }
        if (grey.empty()) {
            std::fprintf(stderr, "calibtool: cannot read the image '%s'\n", path.c_str());
            return kUsageStatus;
        }
        // Catches the formats whose size pngSize cannot tell; these have been decoded by now, but
        // the corner search is still avoided.
        if (grey.total() > kLargestImagePixels) {
            std::fprintf(stderr,
                         "calibtool: '%s' is %d x %d pixels; fit takes images of up to %llu "
                         "megapixels\n",
                         path.c_str(), grey.cols, grey.rows,
                         static_cast<unsigned long long>(kLargestImagePixels / 1000000));
            return kUsageStatus;
        }
        // The report gets its own reduced copy, so the full-size image can be released at the end
        // of each round and only small pictures pile up.
        ImageCorners image{path, {}, {}, reduceForReport(path, grey)};
        image.kept = findCorners(grey, o.target, &image.dropped);
        std::printf("image      %s: %zu corners", path.c_str(), image.kept.size());
        if (!image.dropped.empty())
            std::printf(", %zu dropped (%s)", image.dropped.size(),
                        dropCounts(image.dropped).c_str());
        std::printf("\n");
        // The loop variable is a copy on purpose: the origin is added for the fit while image.kept
        // stays relative to the target.
        for (TargetCorner corner : image.kept) {
            corner.down += o.originDown;
            corner.across += o.originAcross;
            corners.push_back(corner);
            // The image is appended after this loop, so the current size is the index it will get.
            // Appending it earlier would make each entry one too high.
            imageOf.push_back(images.size());
        }
        images.push_back(std::move(image));
    }
    {
        std::vector<std::vector<TargetCorner>> perImage;
        for (const ImageCorners& image : images) perImage.push_back(image.kept);
        // The images were collected in the order of o.images and a failing one ends the command,
        // so paths and corner lists match by index.
        if (const std::string problem = checkImagesAgree(o.images, perImage, o.maxError);
            !problem.empty()) {
            std::fprintf(stderr, "calibtool: %s; no file written\n", problem.c_str());
            return 1;
        }
    }
    const OutlierRule rule;
    const FitOutcome outcome = fitRejectingOutliers(corners, o.order, rule);
    if (outcome.status != FitStatus::Ok) {
        std::fprintf(stderr, "calibtool: %s; no file written\n", outcome.problem.c_str());
        // A bad order is a mistake in the arguments; the other failures concern the corners found
        // and count as a refused fit.
        return outcome.status == FitStatus::BadOrder ? kUsageStatus : 1;
    }
    // The rule and its limit always, so that a fit without outliers says what it checked.
    std::printf("outliers   %zu dropped: misfit above max(%g x 1.4826 x median misfit, %g px) "
                "= %.3f px\n",
                outcome.outliers.size(), rule.sigmas, rule.floorPixels, outcome.outlierLimit);
    {
        for (size_t k = 0; k < outcome.outliers.size(); ++k) {
            // The outcome names outliers by their index in corners, with outlierMisfits in the
            // same order.
            const size_t index = outcome.outliers[k];
            const auto& m = outcome.outlierMisfits[k];
            TargetCorner corner = corners[index];
            std::printf("           %s: corner %d at (%.1f, %.1f), misfit %.3f px\n",
                        images[imageOf[index]].path.c_str(), corner.id, corner.row, corner.column,
                        std::hypot(m[0], m[1]));
            // Takes the origin off again, so that the dropped list has one kind of position for
            // corners rejected by the fit and those rejected when found.
            corner.down -= o.originDown;
            corner.across -= o.originAcross;
            images[imageOf[index]].dropped.push_back({corner, DropReason::Outlier});
        }
    }
    const FitResiduals& r = outcome.residuals;
    // The corners for the report: used ones with their misfits, dropped ones with theirs
    // against the same calibration.
    {
        std::vector<bool> isOutlier(corners.size(), false);
        for (size_t index : outcome.outliers) isOutlier[index] = true;
        size_t used = 0, outlier = 0;
        for (size_t k = 0; k < corners.size(); ++k) {
            // Both misfit lists are walked with their own counter, which needs them in the order
            // of corners. With five corners and corner 2 an outlier, corners 0, 1, 3 and 4 take
            // r.misfits 0 to 3 and corner 2 takes outlierMisfits[0].
            const auto& misfit =
                isOutlier[k] ? outcome.outlierMisfits[outlier++] : r.misfits[used++];
            images[imageOf[k]].report.corners.push_back(
                {corners[k].row, corners[k].column, misfit, !isOutlier[k], DropReason::Outlier});
        }
        for (ImageCorners& image : images) {
            std::vector<TargetCorner> dropped;
            for (const DroppedCorner& d : image.dropped) {
                // Outliers are in the report already, from the loop over corners; taking them here
                // would draw them twice.
                if (d.reason == DropReason::Outlier) continue;
                TargetCorner corner = d.corner;
                corner.down += o.originDown;
                corner.across += o.originAcross;
                dropped.push_back(corner);
            }
            // These corners never took part in the fit, so their misfits are computed now, with
            // the origin added because the calibration was fitted with it.
            const auto misfits = cornerMisfits(outcome.calibration, dropped);
            size_t m = 0;
            for (const DroppedCorner& d : image.dropped) {
                // This must skip exactly what the loop above skipped, or m would pair corners with
                // the misfits of others.
                if (d.reason == DropReason::Outlier) continue;
                image.report.corners.push_back(
                    {d.corner.row, d.corner.column, misfits[m++], false, d.reason});
            }
        }
    }
    // Must be called after the corners have been added to the reports. A failure is only printed
    // and does not change the exit status.
    const auto writeReport = [&](const std::string& path) {
        std::vector<ReportImage> pictures;
        for (const ImageCorners& image : images) pictures.push_back(image.report);
        const cv::Mat picture = drawReport(pictures, r.rmsPixels, r.largestPixels);
        std::vector<uchar> png;
        std::string failed;
        try {
            if (!cv::imencode(".png", picture, png)) failed = "cannot encode it";
        } catch (const cv::Exception& e) {
            // The exception's short text takes the place of a write error, and the non-empty
            // string keeps the next step from writing an incomplete picture.
            failed = e.err;
        }
        if (failed.empty()) failed = writeFileReplacing(path, png.data(), png.size());
        if (failed.empty())
            std::printf("report     %s\n", path.c_str());
        else
            std::fprintf(stderr, "calibtool: cannot write the report '%s': %s\n", path.c_str(),
                         failed.c_str());
    };
    std::printf("corners    %d used, order %d\n", r.corners, o.order);
    std::printf("residuals  RMS %.4f px (%.4g units), largest %.4f px (%.4g units)\n", r.rmsPixels,
                r.rmsObject, r.largestPixels, r.largestObject);
    // Written as !(x <= limit), so that a residual that is not a number is refused too.
    if (!(r.rmsPixels <= o.maxRms) || !(r.largestPixels <= o.maxError)) {
        // The limit is named only beside the value that breaks it: "RMS 0.42 px above --max-rms
        // 0.3 px, largest 0.8 px". The temporary strings behind c_str() live until the whole call
        // has finished.
        std::fprintf(stderr,
                     "calibtool: the fit misses the corners: RMS %.4g px%s, largest %.4g px%s; "
                     "no file written\n",
                     r.rmsPixels,
                     r.rmsPixels <= o.maxRms
                         ? ""
                         : (" above --max-rms " + shortNumber(o.maxRms) + " px").c_str(),
                     r.largestPixels,
                     r.largestPixels <= o.maxError
                         ? ""
                         : (" above --max-error " + shortNumber(o.maxError) + " px").c_str());
        // Asked for by name, the report shows why.
        if (!o.report.empty() && o.report != "none") writeReport(o.report);
        // Whatever stood at --out is untouched. The default report is not written here either,
        // since it belongs beside a calibration that was refused.
        return 1;
    }
    const std::string text = calibrationText(outcome.calibration, r);
    // Whatever was at --out stays until the new file is complete.
    if (const std::string failed = writeFileReplacing(o.out, text.data(), text.size());
        !failed.empty()) {
        std::fprintf(stderr, "calibtool: cannot write '%s': %s\n", o.out.c_str(), failed.c_str());
        return kUsageStatus;
    }
    std::printf("written    %s\n", o.out.c_str());
    // The calibration is already in place at this point, so a report that fails to write does not
    // cost the user the fit.
    if (o.report != "none") writeReport(o.report.empty() ? reportBeside(o.out) : o.report);
    return 0;
}

}  // namespace

// The comparison is exact, so "Fit" is not a command.
bool isTargetCommand(const char* command) {
    return std::strcmp(command, "board") == 0 || std::strcmp(command, "fit") == 0;
}

// The text is a constant that callers must not free. The defaults it states (order 3, 0.3 px, 1
// px) are set in TargetOptions and have to be changed in both places.
const char* targetUsage() {
    return "       calibtool board --squares AxD --square S --marker M --dict NAME\n"
           "                       --px-per-unit P [--margin PIXELS] --out IMAGE\n"
           "       calibtool fit --squares AxD --square S --marker M --dict NAME [--order N]\n"
           "                     [--origin DOWN,ACROSS] [--max-rms PX] [--max-error PX]\n"
           "                     [--report PICTURE|none] --out FILE IMAGE...\n"
           "\n"
           "board    draws a printable ChArUco target: A squares across, D down, square and\n"
           "         marker sides S and M in object units, dictionary NAME as OpenCV names it\n"
           "         without DICT_ (e.g. 4X4_100), P pixels per unit (S x P whole).\n"
           "fit      finds the target's corners in the images (the target lying still in the\n"
           "         object plane) and fits a calibration of order N (1 to 4, default 3).\n"
           "         Object coordinates: (down, across) from the target's top-left outer\n"
           "         corner, plus --origin. Prints the corners used and the residuals.\n"
           "         Refused (exit status 1, nothing written): residuals above --max-rms\n"
           "         (default 0.3 px) or --max-error (largest, default 1 px), images that\n"
           "         show the target at different places. --report draws the images with\n"
           "         the corners used and dropped and their misfits (default: beside FILE,\n"
           "         named FILE_report.png).\n";
}

int runTargetCommand(const char* command, int argc, char** argv) {
    // Anything but "fit" runs as board, so the caller has to ask isTargetCommand first.
    const bool isFit = std::strcmp(command, "fit") == 0;
    TargetOptions options;
    if (std::string problem = parse(isFit, argc, argv, options); !problem.empty())
        return usageError(problem);
    try {
        // Exceptions that board and fit do not handle themselves, for example from drawing or the
        // corner search, end here as a message and a status.
        return isFit ? fit(options) : board(options);
    } catch (const cv::Exception& e) {
        // The library's own words, without its source file and line.
        std::fprintf(stderr, "calibtool: the image library failed: %s\n", e.err.c_str());
        return kUsageStatus;
    }
}

}  // namespace pralix::calibtool
