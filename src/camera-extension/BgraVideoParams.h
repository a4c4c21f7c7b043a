#pragma once
// The stream parameters both ends of the camera's PipeWire node build: one raw BGRA video format
// (BGRx as an alternative with the same bytes) of a fixed size and rate, and the header meta
// that carries pts and the discontinuity flag. Header-only, so pw-grab uses it without the
// extension. Thread: any; the pods live in the caller's builder.

#include <cstdint>

#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

namespace tessora::camera {

inline const spa_pod* bgraVideoFormat(spa_pod_builder& builder, std::uint32_t width,
                                      std::uint32_t height, std::uint32_t fps) {
    const spa_rectangle size{width, height};
    const spa_fraction rate{fps, 1};
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat,
        SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
        SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(3, SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_BGRA,
                               SPA_VIDEO_FORMAT_BGRx),
        SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)));
}

inline const spa_pod* headerMeta(spa_pod_builder& builder) {
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta,
        SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
        SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
}

}  // namespace tessora::camera
