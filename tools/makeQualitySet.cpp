// makeQualitySet: makes a set of composite images with true object masks and fixation points, to
// measure segmentation quality from a point (bench_quality reads it).
//
//   makeQualitySet PHOTO_DIR OUT_DIR [COUNT] [SEED]
//
// Each image pastes a shape cut from one photograph onto another. The photographs are read from
// PHOTO_DIR (the sample images of Debian's opencv-doc, /usr/share/doc/opencv-doc/examples/data);
// the list below names the ones used. Shapes, drawn here: blobs (unions of ellipses), crescents,
// "C" and "U" shapes, thick bent strokes, polygons with rounded corners and stars. The
// difficulty of an image is one of
//   contrast  the object's and the background's mean colours differ clearly (Lab distance > 40),
//   random    any pair of photographs,
//   texture   the object's colours are shifted so that its mean colour is the background's.
// Every image gives two rows in cases.tsv: a fixation at the most interior point of the object
// (kind composite) and one inside the object near its edge (kind composite-offcentre).
// Outputs: NAME.png, NAME_gt.png (0/255), cases.tsv, meta.tsv in OUT_DIR (made if missing).
// The same arguments always make the same set.
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace {

const std::vector<std::string> kPhotos = {"aero1.jpg",        "aero3.jpg", "aloeL.jpg",   "starry_night.jpg",
                                          "graf1.png",        "board.jpg", "HappyFish.jpg", "ela_original.jpg",
                                          "Blender_Suzanne1.jpg", "pic1.png"};
const char* const kShapes[] = {"blobs", "crescent", "c-shape", "stroke", "polygon", "star"};
const char* const kDifficulties[] = {"contrast", "random", "texture"};

// A crop of the photograph at a random place and scale, resized to `size`.
cv::Mat cropOf(const cv::Mat& photo, cv::Size size, cv::RNG& rng)
{
    const double aspect = static_cast<double>(size.width) / size.height;
    const double scale = rng.uniform(0.6, 1.0);
    int w = static_cast<int>(std::min<double>(photo.cols, photo.rows * aspect) * scale);
    int h = static_cast<int>(w / aspect);
    w = std::max(8, std::min(w, photo.cols));
    h = std::max(8, std::min(h, photo.rows));
    const int x = rng.uniform(0, photo.cols - w + 1), y = rng.uniform(0, photo.rows - h + 1);
    cv::Mat out;
    cv::resize(photo(cv::Rect(x, y, w, h)), out, size, 0, 0, cv::INTER_AREA);
    return out;
}

// A shape mask (0/255) of the image's size, roughly centred, covering 8-40% of the image.
cv::Mat shapeMask(const std::string& shape, cv::Size size, cv::RNG& rng)
{
    cv::Mat m(size, CV_8UC1, cv::Scalar(0));
    const double s = std::min(size.width, size.height);
    const cv::Point2d c(size.width * rng.uniform(0.4, 0.6), size.height * rng.uniform(0.4, 0.6));
    auto pt = [&](double a, double r) {
        return cv::Point(static_cast<int>(c.x + r * std::cos(a)), static_cast<int>(c.y + r * std::sin(a)));
    };
    if (shape == "blobs") {
        const int n = rng.uniform(3, 6);
        for (int i = 0; i < n; ++i) {
            const cv::Point centre = pt(rng.uniform(0.0, 2 * CV_PI), s * rng.uniform(0.0, 0.18));
            cv::ellipse(m, centre, cv::Size(static_cast<int>(s * rng.uniform(0.1, 0.22)), static_cast<int>(s * rng.uniform(0.08, 0.18))),
                        rng.uniform(0.0, 180.0), 0, 360, cv::Scalar(255), cv::FILLED, cv::LINE_AA);
        }
    } else if (shape == "crescent") {
        const int r = static_cast<int>(s * rng.uniform(0.25, 0.35));
        cv::circle(m, c, r, cv::Scalar(255), cv::FILLED, cv::LINE_AA);
        const double a = rng.uniform(0.0, 2 * CV_PI);
        cv::circle(m, pt(a, r * 0.55), static_cast<int>(r * 0.85), cv::Scalar(0), cv::FILLED, cv::LINE_AA);
    } else if (shape == "c-shape") {
        const int r = static_cast<int>(s * rng.uniform(0.25, 0.35));
        const double open = rng.uniform(0.0, 360.0), gap = rng.uniform(50.0, 100.0);
        cv::ellipse(m, c, cv::Size(r, static_cast<int>(r * rng.uniform(0.7, 1.0))), 0, open + gap / 2, open + 360 - gap / 2,
                    cv::Scalar(255), static_cast<int>(s * rng.uniform(0.1, 0.16)), cv::LINE_AA);
    } else if (shape == "stroke") {
        std::vector<cv::Point> line;
        double a = rng.uniform(0.0, 2 * CV_PI);
        cv::Point2d p = c - cv::Point2d(std::cos(a), std::sin(a)) * s * 0.3;
        for (int i = 0; i < 5; ++i) {
            line.push_back(p);
            a += rng.uniform(-0.9, 0.9);
            p += cv::Point2d(std::cos(a), std::sin(a)) * s * 0.16;
        }
        cv::polylines(m, line, false, cv::Scalar(255), static_cast<int>(s * rng.uniform(0.1, 0.16)), cv::LINE_AA);
    } else if (shape == "polygon") {
        std::vector<cv::Point> poly;
        const int n = rng.uniform(4, 8);
        for (int i = 0; i < n; ++i)
            poly.push_back(pt(2 * CV_PI * (i + rng.uniform(-0.2, 0.2)) / n, s * rng.uniform(0.2, 0.38)));
        cv::fillPoly(m, std::vector<std::vector<cv::Point>>{poly}, cv::Scalar(255), cv::LINE_AA);
        const int k = static_cast<int>(s * 0.04) | 1;
        cv::morphologyEx(m, m, cv::MORPH_OPEN, cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(k, k)));
    } else {  // star
        std::vector<cv::Point> poly;
        const int n = rng.uniform(4, 7);
        const double outer = s * rng.uniform(0.3, 0.4), inner = outer * rng.uniform(0.4, 0.6);
        for (int i = 0; i < 2 * n; ++i)
            poly.push_back(pt(CV_PI * i / n, i % 2 ? inner : outer));
        cv::fillPoly(m, std::vector<std::vector<cv::Point>>{poly}, cv::Scalar(255), cv::LINE_AA);
    }
    return m > 127;
}

cv::Vec3d meanLab(const cv::Mat& bgr, const cv::Mat& mask)
{
    cv::Mat lab;
    bgr.convertTo(lab, CV_32F, 1.0 / 255);
    cv::cvtColor(lab, lab, cv::COLOR_BGR2Lab);
    const cv::Scalar m = cv::mean(lab, mask);
    return {m[0], m[1], m[2]};
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PHOTO_DIR OUT_DIR [COUNT] [SEED]\n", argv[0]);
        return 1;
    }
    const std::string photoDir = argv[1], outDir = argv[2];
    const int count = argc > 3 ? std::atoi(argv[3]) : 24;
    cv::RNG rng(argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 17);
    std::vector<cv::Mat> photos;
    for (const auto& name : kPhotos) {
        cv::Mat p = cv::imread(photoDir + "/" + name, cv::IMREAD_COLOR);
        if (p.empty()) {
            std::fprintf(stderr, "cannot read %s/%s\n", photoDir.c_str(), name.c_str());
            return 1;
        }
        photos.push_back(p);
    }
    mkdir(outDir.c_str(), 0755);
    std::ofstream cases(outDir + "/cases.tsv"), meta(outDir + "/meta.tsv");
    cases << "name\twidth\theight\tfix_x\tfix_y\tkind\n";
    meta << "name\twidth\theight\tdifficulty\tshape\tbg\tfill\tarea_frac\tdE\n";
    for (int i = 0; i < count; ++i) {
        char nameBuf[16];
        std::snprintf(nameBuf, sizeof nameBuf, "q%02d", i);
        const std::string name = nameBuf;
        const cv::Size size = i % 4 == 3 ? cv::Size(640, 480) : cv::Size(320, 240);
        const std::string difficulty = kDifficulties[i % 3];
        const std::string shape = kShapes[(i / 3 + i) % 6];
        cv::Mat mask;
        do
            mask = shapeMask(shape, size, rng);
        while (cv::countNonZero(mask) < 0.06 * size.area());
        cv::Mat bg, fill;
        int b = 0, f = 0;
        double dE = 0;
        for (int attempt = 0; attempt < 200; ++attempt) {
            b = rng.uniform(0, static_cast<int>(photos.size()));
            f = rng.uniform(0, static_cast<int>(photos.size()));
            if (b == f)
                continue;
            bg = cropOf(photos[b], size, rng);
            fill = cropOf(photos[f], size, rng);
            const cv::Vec3d d = meanLab(bg, ~mask) - meanLab(fill, mask);
            dE = std::sqrt(d.dot(d));
            if (difficulty != "contrast" || dE > 40)
                break;
        }
        if (difficulty == "texture") {
            // shift the object's colours so that its mean is the background's
            cv::Mat lab, bgLab;
            fill.convertTo(lab, CV_32F, 1.0 / 255);
            cv::cvtColor(lab, lab, cv::COLOR_BGR2Lab);
            const cv::Vec3d shift = meanLab(bg, ~mask) - meanLab(fill, mask);
            lab += cv::Scalar(shift[0], shift[1], shift[2]);
            cv::cvtColor(lab, lab, cv::COLOR_Lab2BGR);
            lab.convertTo(fill, CV_8U, 255);
            const cv::Vec3d d = meanLab(bg, ~mask) - meanLab(fill, mask);
            dE = std::sqrt(d.dot(d));
        }
        cv::Mat img = bg.clone();
        fill.copyTo(img, mask);
        cv::imwrite(outDir + "/" + name + ".png", img);
        cv::imwrite(outDir + "/" + name + "_gt.png", mask);

        // fixations: the most interior point, and a point inside near the edge
        cv::Mat dist;
        cv::distanceTransform(mask, dist, cv::DIST_L2, 5);
        double maxDist = 0;
        cv::Point centre;
        cv::minMaxLoc(dist, nullptr, &maxDist, nullptr, &centre);
        std::vector<cv::Point> nearEdge;
        for (int y = 0; y < dist.rows; ++y)
            for (int x = 0; x < dist.cols; ++x) {
                const float d = dist.at<float>(y, x);
                if (d >= std::max(3.0, 0.2 * maxDist) && d <= std::max(4.0, 0.35 * maxDist))
                    nearEdge.emplace_back(x, y);
            }
        const cv::Point off = nearEdge.empty() ? centre : nearEdge[rng.uniform(0, static_cast<int>(nearEdge.size()))];
        cases << name << '\t' << size.width << '\t' << size.height << '\t' << centre.x << '\t' << centre.y << "\tcomposite\n";
        cases << name << '\t' << size.width << '\t' << size.height << '\t' << off.x << '\t' << off.y
              << "\tcomposite-offcentre\n";
        char line[256];
        std::snprintf(line, sizeof line, "%s\t%d\t%d\t%s\t%s\t%s\t%s\t%.3f\t%.3f\n", name.c_str(), size.width, size.height,
                      difficulty.c_str(), shape.c_str(), kPhotos[b].c_str(), kPhotos[f].c_str(),
                      cv::countNonZero(mask) / static_cast<double>(size.area()), dE);
        meta << line;
    }
    std::printf("wrote %d images and %d rows into %s\n", count, 2 * count, outDir.c_str());
    return 0;
}
