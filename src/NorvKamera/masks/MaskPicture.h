#pragma once
// The pictures that picture fills show: the built-in placeholder, a picture file of the
// backgrounds folder by its stored name, and the views' cached loader. Called by the mask
// renderer (its work queue) and the mask views (main thread). Missing, refused, undecodable or
// oversized files give none; the caller falls back to the placeholder.

#include <cstddef>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <utility>

#include <QImage>

namespace tessora {

// 640 × 360, Format_ARGB32_Premultiplied: a blue-to-violet gradient from the top left to the
// bottom right with seven pale discs. Painted once, on first use, from any thread; a null image
// when it could not be made.
const QImage& builtInMaskPicture();

// The first image of the file `name` in the support folder "Hintergründe", without orientation
// correction, as Format_ARGB32_Premultiplied. The name comes from a stored document: one that is
// no safe single file name is refused like a missing file. Thread: any (blocking file I/O).
std::optional<QImage> loadPictureFile(const std::string& name);

// Decoded pictures by name, the least recently used pushed out beyond `capacity`. A pushed-out
// picture is read again on its next use, so what is drawn does not change; a failed name is not
// remembered, so it is tried again on the next call. Thread: its owner's.
class MaskPictureCache {
public:
    using Loader = std::function<std::optional<QImage>(const std::string&)>;
    static constexpr std::size_t defaultCapacity = 8;

    explicit MaskPictureCache(Loader load = loadPictureFile,
                              std::size_t capacity = defaultCapacity);

    // The picture of `name`, or the built-in one for no name or a failed load; none only when
    // even the built-in picture could not be made.
    std::optional<QImage> picture(const std::optional<std::string>& name);

    std::size_t size() const { return m_entries.size(); }

private:
    Loader m_load;
    std::size_t m_capacity;
    // Most recently used first.
    std::list<std::pair<std::string, QImage>> m_entries;
};

// MaskPictureCache::picture of the process-wide cache the mask views share. Thread: main only.
std::optional<QImage> loadMaskPicture(const std::optional<std::string>& name);

}  // namespace tessora
