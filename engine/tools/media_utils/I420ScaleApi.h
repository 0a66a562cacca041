#pragma once
// NERBO_I420Scale: scales a planar 4:2:0 picture with libyuv's I420Scale, the same seventeen
// arguments in the same order (strides in bytes; chroma planes half the width and height,
// rounded up; filter 0 none, 1 linear, 2 bilinear, 3 box). Writes only the destination planes.

#include <cstdint>

// 0; -1 (logged, nothing written) for a null plane, a side not positive or above 32768, a stride
// shorter than its plane's row, or a failed scale.
int32_t NERBO_I420Scale(const uint8_t* src_y, int32_t src_stride_y, const uint8_t* src_u,
                        int32_t src_stride_u, const uint8_t* src_v, int32_t src_stride_v,
                        int32_t src_width, int32_t src_height, uint8_t* dst_y, int32_t dst_stride_y,
                        uint8_t* dst_u, int32_t dst_stride_u, uint8_t* dst_v, int32_t dst_stride_v,
                        int32_t dst_width, int32_t dst_height, int32_t filtering);
