#pragma once
// FacePointInfo: the first eye, the second eye and the mouth of a detected face (x, y each,
// normalised to the camera frame, 0..1), kept as points and as the same six floats.
// A plain value: no locking.

#include <array>

namespace zerivo::nerbo {

struct FacePointInfo {
    struct Point {
        float x = 0, y = 0;
    };
    Point eye0, eye1, mouth;
    std::array<float, 6> data{};

    void fromData(const float in[6]) {
        for (int i = 0; i < 6; ++i) data[i] = in[i];
        eye0 = {data[0], data[1]};
        eye1 = {data[2], data[3]};
        mouth = {data[4], data[5]};
    }
    void toData(float out[6]) {
        data = {eye0.x, eye0.y, eye1.x, eye1.y, mouth.x, mouth.y};
        for (int i = 0; i < 6; ++i) out[i] = data[i];
    }
};

}  // namespace zerivo::nerbo
