// The layer's edge-map entry points for the probability-of-boundary detectors.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "edgeDetection/pbBG.h"
#include "edgeDetection/pbCGTG.h"
#include "layer/segmentationLayer.h"

namespace {

// Checks that the edge entry points of segLayer give the same maps as the detectors pbCGTG and
// pbBG called directly. The subclass makes the gradient and orientation maps readable, and a table
// pairs a layer method with its detector, so the same three tests run for both pairs. A layer is
// given its image with setImage before the entry point runs; without one the call returns 1 and
// leaves the maps empty.
class EdgeLayer : public segLayer
{
public:
    const cv::Mat& grad() const { return edgeGrad; }
    const cv::Mat& ori() const { return edgeOri; }
};

cv::Mat sceneImage()
{
    cv::Mat im(40, 56, CV_8UC3, cv::Scalar(40, 90, 160));
    // The rectangle covers columns 14 to 37 and rows 10 to 27, which gives the detectors edges in
    // both directions.
    cv::rectangle(im, cv::Rect(14, 10, 24, 18), cv::Scalar(200, 180, 30), cv::FILLED);
    return im;
}

using LayerOp = int (segLayer::*)();
using Detector = void (*)(const cv::Mat&, cv::Mat&, cv::Mat&);

struct EntryCase
{
    const char* name;
    LayerOp op;
    Detector detector;
};
void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }

class LayerEdgeEntry : public ::testing::TestWithParam<EntryCase>
{
};

TEST_P(LayerEdgeEntry, MapsHoldTheDetectorResultOnTheFloatImage)
{
    const EntryCase& c = GetParam();
    const cv::Mat img = sceneImage();
    cv::Mat im;
    // The detector is called on a float copy, while the layer receives the 8-bit image; the exact
    // comparison below holds only if the layer converts it in the same way.
    img.convertTo(im, CV_32FC3);
    cv::Mat grad(img.size(), CV_32FC1), ori(img.size(), CV_32FC1);
    testing::internal::CaptureStdout();
    c.detector(im, grad, ori);

    EdgeLayer layer;
    layer.setImage(img);
    EXPECT_EQ((layer.*c.op)(), 0);
    const uchar* firstGrad = layer.grad().data;
    EXPECT_EQ((layer.*c.op)(), 0);  // a second call reuses the maps
    testing::internal::GetCapturedStdout();
    // An unchanged data pointer shows that the second call wrote into the existing buffer and did
    // not allocate another.
    EXPECT_EQ(layer.grad().data, firstGrad);
    ASSERT_EQ(layer.grad().size(), img.size());
    ASSERT_EQ(layer.grad().type(), CV_32FC1);
    ASSERT_EQ(layer.ori().type(), CV_32FC1);
    EXPECT_EQ(cv::norm(layer.grad(), grad, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(layer.ori(), ori, cv::NORM_INF), 0.0);
    // Without this check two all-zero maps would pass as agreement.
    EXPECT_GT(cv::norm(grad, cv::NORM_INF), 0.0);
}

TEST_P(LayerEdgeEntry, OverwritesSuppliedMaps)
{
    const EntryCase& c = GetParam();
    EdgeLayer layer;
    layer.setImage(sceneImage());
    // The fill value 7 is above both limits checked below, 1 for the gradient and pi for the
    // orientation, so a single pixel left unwritten raises the maximum and fails the test.
    ASSERT_EQ(layer.copyToEdgeGrad(cv::Mat(40, 56, CV_32FC1, cv::Scalar(7))), 0);
    ASSERT_EQ(layer.copyToEdgeOri(cv::Mat(40, 56, CV_32FC1, cv::Scalar(7))), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ((layer.*c.op)(), 0);
    testing::internal::GetCapturedStdout();
    double hiGrad = 0.0, hiOri = 0.0;
    cv::minMaxLoc(layer.grad(), nullptr, &hiGrad);
    cv::minMaxLoc(layer.ori(), nullptr, &hiOri);
    EXPECT_LE(hiGrad, 1.0);
    EXPECT_LT(hiOri, M_PI);
}

TEST_P(LayerEdgeEntry, WithoutImageRefusesAndCreatesNothing)
{
    EdgeLayer layer;
    EXPECT_EQ((layer.*GetParam().op)(), 1);
    EXPECT_TRUE(layer.grad().empty());
    EXPECT_TRUE(layer.ori().empty());
}

INSTANTIATE_TEST_SUITE_P(Detectors, LayerEdgeEntry,
                         ::testing::Values(EntryCase{"edgeCGTG", &segLayer::edgeCGTG, pbCGTG},
                                           EntryCase{"edgeBG", &segLayer::edgeBG, pbBG}),
                         [](const ::testing::TestParamInfo<EntryCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
