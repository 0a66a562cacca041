/*
 * Maps one block's features to a single network output. The features are normalised, pass through
 * a dense layer into a recurrent layer whose state the caller keeps between calls, and a last
 * dense layer reads that state. Each weighted sum, bias included, is scaled by 1/128 before its
 * activation, and both activations read one tanh table built on first use.
 */
#include "engine/audio/processing/classifier/TonalityNetwork.h"

#include <cmath>

namespace zanfo_apm {

namespace tonality_network_detail {

struct TanhTable {
    float value[201];
    TanhTable() {
        for (int i = 0; i <= 200; ++i) value[i] = static_cast<float>(std::tanh(0.04 * i));
    }
};

const TanhTable& Table() {
    static const TanhTable table;
    return table;
}

}  // namespace tonality_network_detail

float tonality_tanh(float x) {
    if (!(x < 8.0f)) return 1.0f;  // NaN included
    if (!(x > -8.0f)) return -1.0f;
    // With a below 8, i is at most 200, the table's last index, and d stays within about 0.02. For
    // x = 0.05, i = 1 and d = 0.01.
    const float a = std::fabs(x);
    const int i = static_cast<int>(std::floor(25.0f * a + 0.5f));
    const float d = a - 0.04f * static_cast<float>(i);
    const float y = tonality_network_detail::Table().value[i];
    // Second-order Taylor step from the table point, using tanh' = 1 - y^2 and tanh'' = -2y(1 -
    // y^2).
    const float r = y + d * (1.0f - y * y) * (1.0f - y * d);
    return x < 0.0f ? -r : r;
}

float tonality_sigmoid(float x) {
    return 0.5f + 0.5f * tonality_tanh(0.5f * x);
}

void tonality_dense_layer(const TonalityDenseLayer* layer, float* out, const float* in) {
    const int n = layer->nbNeurons;
    for (int i = 0; i < n; ++i) {
        float sum = layer->bias[i];
        // Weights are stored input by input, n per input. `out` must not overlap `in`, which every
        // neuron reads in full.
        for (int j = 0; j < layer->nbInputs; ++j) sum += layer->inputWeights[j * n + i] * in[j];
        sum *= 1.0f / 128.0f;
        out[i] = layer->activation == 0 ? tonality_tanh(sum) : tonality_sigmoid(sum);
    }
}

void tonality_gru_layer(const TonalityGruLayer* layer, float* state, const float* in) {
    constexpr int kMax = kTonalityRecurrentSize;
    const int n = layer->nbNeurons < kMax ? layer->nbNeurons : kMax;
    const int stride = 3 * layer->nbNeurons;
    float z[kMax];
    float r[kMax];
    float h[kMax];
    for (int g = 0; g < 2; ++g) {
        float* gate = g == 0 ? z : r;
        for (int i = 0; i < n; ++i) {
            float sum = layer->bias[g * n + i];
            for (int j = 0; j < layer->nbInputs; ++j) {
                sum += layer->inputWeights[j * stride + g * n + i] * in[j];
            }
            for (int j = 0; j < n; ++j) {
                sum += layer->recurrentWeights[j * stride + g * n + i] * state[j];
            }
            gate[i] = tonality_sigmoid(sum * (1.0f / 128.0f));
        }
    }
    for (int i = 0; i < n; ++i) {
        float sum = layer->bias[2 * n + i];
        for (int j = 0; j < layer->nbInputs; ++j) {
            sum += layer->inputWeights[j * stride + 2 * n + i] * in[j];
        }
        for (int j = 0; j < n; ++j) {
            // The reset gate scales the old state per source neuron j, so all of r must be ready
            // first.
            sum += layer->recurrentWeights[j * stride + 2 * n + i] * r[j] * state[j];
        }
        const float candidate = tonality_tanh(sum * (1.0f / 128.0f));
        // z near 1 keeps the old state: z = 0.9, state 0.5 and candidate -0.5 give 0.4. Results
        // wait in h because later neurons still read the old state.
        h[i] = z[i] * state[i] + (1.0f - z[i]) * candidate;
    }
    for (int i = 0; i < n; ++i) state[i] = h[i];
}

float tonality_network(const TonalityNetworkWeights* net, float* gruState, const float* features) {
    float x[kTonalityFeatures];
    for (int i = 0; i < kTonalityFeatures; ++i) {
        x[i] = (features[i] - net->featureMean[i]) / net->featureScale[i];
    }
    float dense[kTonalityDenseSize];
    tonality_dense_layer(&net->layer0, dense, x);
    tonality_gru_layer(&net->layer1, gruState, dense);
    float out = 0.0f;
    // `out` is one float, so layer2 must have exactly one neuron.
    tonality_dense_layer(&net->layer2, &out, gruState);
    return out;
}

}  // namespace zanfo_apm
