#pragma once
// Records of a customized effect package (a folder whose config.json describes a small graph of
// shader nodes) and of parameter overrides. Made by CustomizedEffectLoader, shared read-only by
// the options that carry them and turned into nodes by CustomizedEffectBuilder.
//
// CustomizedParam keeps its value as text and converts it to uniform bytes on the first
// GetValueData; later calls answer the same bytes. Missing or unreadable parts convert to 0.
//
// Thread contract: records are immutable after loading except a param's converted bytes, which
// are made by the first thread that asks (the render thread); no locks.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tolm {

// Texture source types.
inline constexpr uint32_t kCustomizedSourceInputNode = 1;
inline constexpr uint32_t kCustomizedSourceCustomNode = 2;
inline constexpr uint32_t kCustomizedSourceImage = 3;
inline constexpr uint32_t kCustomizedSourceImageList = 4;
inline constexpr uint32_t kCustomizedSourceVideo = 5;

// Attribute types.
inline constexpr uint32_t kCustomizedAttributePosition = 1;
inline constexpr uint32_t kCustomizedAttributeTexCoord = 2;

// Package kinds (CustomizedEffectConfig::type).
inline constexpr uint32_t kCustomizedTypeEffect = 1;
inline constexpr uint32_t kCustomizedTypeTransition = 2;
inline constexpr uint32_t kCustomizedTypePlain = 3;

class CustomizedParam {
  public:
    std::string name;
    std::string value;
    std::string maxValue;
    std::string minValue;
    uint32_t nodeId = 0;

    // Codes 9 to 16 are stored 8 higher, so both names of a vector type behave alike.
    void SetValueType(uint8_t code);
    uint8_t GetValueType() const { return valueType_; }
    // The converted bytes (null for a type without bytes); converts on the first call.
    const void* GetValueData() const;
    // Byte count; 0 until converted and for types without bytes.
    uint32_t GetValueSize() const { return size_; }

    // Bytes a stored type converts to (0 for unknown codes) and parts of the text it reads.
    static uint32_t BytesOfType(uint8_t code);
    static uint32_t PartsOfType(uint8_t code);
    static bool IsIntegerType(uint8_t code);

  private:
    uint8_t valueType_ = 0;
    mutable bool converted_ = false;
    mutable std::vector<uint8_t> bytes_;
    mutable uint32_t size_ = 0;
};

struct CustomizedTextureConfig {
    std::string name;
    uint32_t sourceType = kCustomizedSourceInputNode;
    uint32_t nodeId = 0;
    std::string path;
};

struct CustomizedAttribute {
    std::string name;
    uint32_t type = kCustomizedAttributePosition;
};

struct CustomizedNodeConfig {
    uint32_t nodeId = 0;
    std::string name;
    std::string vertex;
    std::string vertexPath;
    std::string fragment;
    std::string fragmentPath;
    std::vector<std::shared_ptr<CustomizedTextureConfig>> textures;
    std::vector<std::shared_ptr<CustomizedParam>> params;
    std::vector<std::shared_ptr<CustomizedAttribute>> attributes;
    std::vector<std::shared_ptr<CustomizedNodeConfig>> children;
};

struct CustomizedEffectConfig {
    std::string name;
    std::string module;
    uint32_t version = 1;
    uint32_t type = 0;
    std::shared_ptr<CustomizedNodeConfig> root;
    std::string folder;
};

using CustomizedParamList = std::vector<std::shared_ptr<CustomizedParam>>;

// The vertex shader of nodes that name none: attributes "position" and "inputTextureCoordinate",
// varying "textureCoordinate".
const char* CustomizedBuiltinVertexSource();

}  // namespace tolm
