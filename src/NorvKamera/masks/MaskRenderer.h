#pragma once
// Blends a camera mask over the picture: its edges, areas and brush strokes over the camera
// picture before cropping (applyAreas) and the outside of its frame shape over the output
// (applyShape). The frame pipeline owns one, calls invalidate on every mask change and both steps
// from its filters. Thread: pipeline queue; bakes and picture loads run on `work` and come back
// through `handoff`. Nothing fails outward: a layer that cannot be baked is left out.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "CameraFraming/Image.h"
#include "NorvKamera/masks/CameraMask.h"
#include "base/SerialQueue.h"

class QImage;
class QPainter;

namespace tessora {

class MaskRenderer {
public:
    // One baked mask: CV_8UC1 at bake size, 255 where the fill replaces the picture.
    struct Layer {
        cv::Mat mask;
        MaskFill fill;
        // The part of the mask that is not black, scaled to picture size once when it is baked,
        // so that a frame only blends; `placed` says where it lies in the picture.
        cv::Mat scaled;
        cv::Rect placed;
        // The runs of `scaled` that are not black (gaps shorter than 32 pixels included), row
        // by row: row y's are runs[rowRuns[y]] up to runs[rowRuns[y + 1]].
        std::vector<cv::Range> runs;
        std::vector<int> rowRuns;
    };

    struct RoomKey {
        std::int64_t stamp = 0;
        int width = 0;
        int height = 0;

        bool operator==(const RoomKey&) const = default;
    };

    using ShapeKey = std::tuple<FrameShape::Kind, double, MaskFill, int, int>;

    // A picture and the name it was loaded for; no image when the file was missing or unreadable.
    struct PictureEntry {
        std::string name;
        std::optional<cv::Mat> image;
    };

    struct Baked {
        RoomKey key;
        std::vector<Layer> layers;
    };

    // Shared by the pipeline queue and `work`; lock is held for single reads and writes only.
    struct Handoff {
        std::mutex lock;
        std::int64_t wanted = 0;
        std::optional<Baked> baked;
        std::optional<PictureEntry> picture;
    };

    // Reads a picture file by its stored name; called on `work` only.
    using PictureLoader = std::function<std::optional<QImage>(const std::string&)>;

    // Bake size for a w × h picture: at most 960 wide, the height in proportion, each ≥ 1.
    static cv::Size bakeSize(int width, int height);
    // The Gaussian sigma in bake pixels for a feather at bake height, 0 for no blur.
    static double bakeSigma(double feather, int bakeHeight);
    // Bakes one mask for a w × h picture with `draw` painting white on black in bake pixels;
    // none when the bitmap cannot be made.
    static std::optional<cv::Mat> bakeMask(int width, int height, double feather,
                                           const std::function<void(QPainter&, cv::Size)>& draw);
    // The layers of a mask for a w × h picture: edges, visible areas in order, then strokes.
    static std::vector<Layer> bakeLayers(const CameraMask& mask, int width, int height);
    // The mask of the outside of the shape (white outside) for a w × h picture.
    static std::optional<cv::Mat> bakeShape(const FrameShape& shape, int width, int height);

    explicit MaskRenderer(PictureLoader loadPicture = {});
    ~MaskRenderer();

    MaskRenderer(const MaskRenderer&) = delete;
    MaskRenderer& operator=(const MaskRenderer&) = delete;

    // The mask changed: layers are baked anew in the background, the shape at the next frame.
    void invalidate();

    // image covers part of a width × height camera picture (origin and extent say which);
    // changed in place.
    void applyAreas(Image& image, const CameraMask& mask, int width, int height);
    // image is the output picture of width × height; changed in place.
    void applyShape(Image& image, const CameraMask& mask, int width, int height);

    // The renderer's state, read by tests and the mask tool; written only by the renderer on
    // the pipeline queue.
    std::optional<RoomKey> roomKey;
    std::vector<Layer> roomLayers;
    std::optional<ShapeKey> shapeKey;
    std::optional<cv::Mat> shapeLayer;
    std::int64_t generation = 0;
    std::int64_t requested = -1;
    std::optional<PictureEntry> picture;
    std::optional<std::string> pictureLoading;
    // Gradient fills at picture size, by "<colour>-<W>x<H>".
    std::map<std::string, cv::Mat> gradientCache;
    std::shared_ptr<Handoff> handoff = std::make_shared<Handoff>();
    // Declared after handoff so that it stops, running what was posted, before handoff goes.
    base::SerialQueue work{"software.ombrelon.tessora.maske"};
    PictureLoader loadPicture;

private:
    struct Fill;
    class BlurFill;

    void prepareLayers(const CameraMask& mask, int width, int height);
    const cv::Mat& gradient(MaskColor color, int width, int height);
    std::optional<cv::Mat> pictureImage(const std::optional<std::string>& name);
    void blendLayers(Image& image, std::span<const Layer> layers,
                     const std::optional<std::string>& pictureName, int width, int height);

    // The shape layer with its scaled mask, for shapeKey.
    Layer m_shape;
    // The picture fill scaled to cover the picture, for the entry and size it was made for.
    // Holding the source keeps its pixels, so their address names it while the cover is kept.
    cv::Mat m_coverSource;
    cv::Mat m_cover;
    // The blur fill's buffers, kept from frame to frame.
    std::unique_ptr<BlurFill> m_blur;
};

}  // namespace tessora
